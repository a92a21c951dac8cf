# The hardening Debian gives its packages (dpkg-buildflags with hardening=+all):
# stack protector, fortified libc calls, position-independent executables,
# read-only relocations bound at start-up, and CET where the compiler has it.
# Fuzz and sanitizer builds are instrumented for testing instead.
set(ZF_HARDENED OFF)
if(NOT ZF_FUZZ AND NOT ZF_SANITIZE)
  set(ZF_HARDENED ON)
  include(CheckCCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  add_compile_options(-fstack-protector-strong)
  check_c_compiler_flag(-fcf-protection ZF_HAS_CF_PROTECTION)
  if(ZF_HAS_CF_PROTECTION)
    add_compile_options(-fcf-protection)
  endif()
  # Fortification needs the optimiser (GCC warns without it), so Debug builds go without.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro,-z,now)
endif()
