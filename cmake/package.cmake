# The Linux release artifact: a Debian package made by CPack from the install
# rules of one component (install.cmake), `<name>_<version>_<arch>.deb` in
# <build>/packages. `cpack` in the build folder makes the program's own
# package; zf_package() adds other components' packages (test programs).
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ZF_DEB_ARCH
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE arch_status)
if(NOT arch_status EQUAL 0 OR ZF_DEB_ARCH STREQUAL "")
  message(FATAL_ERROR "dpkg --print-architecture failed; the package needs dpkg")
endif()
set(ZF_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packages)

# The package build installs what it packs; it builds nothing else.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZF_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${ZF_APP_VERSION})
set(CPACK_PACKAGE_VENDOR ${ZF_PACKAGE_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${ZF_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Find Vyr devices on the local network")
# The extended description, in lines that Debian's tools keep under 80 columns.
set(description "${ZF_PACKAGE_DESCRIPTION} It lists the devices that announce themselves on \
the local links and those found by sweeping an address range.")
string(REPLACE " " ";" words "${description}")
set(CPACK_PACKAGE_DESCRIPTION "")
set(line "")
foreach(word IN LISTS words)
  string(LENGTH "${line} ${word}" length)
  if(line STREQUAL "")
    set(line "${word}")
  elseif(length GREATER 72)
    string(APPEND CPACK_PACKAGE_DESCRIPTION "${line}\n")
    set(line "${word}")
  else()
    string(APPEND line " ${word}")
  endif()
endforeach()
string(APPEND CPACK_PACKAGE_DESCRIPTION "${line}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${ZF_PACKAGE_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};app;/")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZF_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME "${ZF_PACKAGE_NAME}_${ZF_APP_VERSION}_${ZF_DEB_ARCH}.deb")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZF_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZF_HOMEPAGE_URL})
# The libraries from the binaries (dpkg-shlibdeps); pkexec and apt for the
# updater, which asks for the administrator to install an update through
# its helper. Without a running avahi-daemon nothing on the local links is
# found, as with Debian's own mDNS tools.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, apt")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# A package of `component` as `version`, <name>_<version>_<arch>.deb in the
# folder `out`, made by `cpack --config <build>/CPackConfig-<component>.cmake`
# when the target zf_package_<component> is built.
function(zf_package component version target out)
  set(config ${CMAKE_BINARY_DIR}/CPackConfig-${component}.cmake)
  set(file ${ZF_PACKAGE_NAME}_${version}_${ZF_DEB_ARCH}.deb)
  set(work ${CMAKE_BINARY_DIR}/packaging/${component})
  file(WRITE ${config}
    "include(\"${CMAKE_BINARY_DIR}/CPackConfig.cmake\")\n"
    "set(CPACK_PACKAGE_VERSION \"${version}\")\n"
    "set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};${PROJECT_NAME};${component};/\")\n"
    "set(CPACK_DEBIAN_FILE_NAME \"${file}\")\n"
    "set(CPACK_PACKAGE_DIRECTORY \"${work}\")\n")
  add_custom_command(OUTPUT ${out}/${file}
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${config}
    COMMAND ${CMAKE_COMMAND} -E copy ${work}/${file} ${out}/${file}
    DEPENDS ${target} zf_install_update_${component} ${config} ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    COMMENT "Packing ${file}" VERBATIM)
  add_custom_target(zf_package_${component} DEPENDS ${out}/${file})
endfunction()
