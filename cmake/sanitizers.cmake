# ZF_SANITIZE builds the whole tree under sanitizers for the test runs:
# "address,undefined" or "thread". Shipped builds leave it empty.
set(ZF_SANITIZE "" CACHE STRING "Sanitizers for a test build: address,undefined or thread")
if(ZF_SANITIZE AND NOT ZF_FUZZ)
  if(NOT ZF_SANITIZE MATCHES "^(address,undefined|thread)$")
    message(FATAL_ERROR "ZF_SANITIZE must be address,undefined or thread: '${ZF_SANITIZE}'")
  endif()
  set(flags -fsanitize=${ZF_SANITIZE} -fno-omit-frame-pointer)
  if(ZF_SANITIZE MATCHES "undefined")
    list(APPEND flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${flags})
  add_link_options(${flags})
endif()
