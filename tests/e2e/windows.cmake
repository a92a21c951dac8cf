# The child windows and the tray (included by CMakeLists.txt beside this file).

add_test(NAME e2e_windows
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run.sh ${Python3_EXECUTABLE}
    ${CMAKE_CURRENT_SOURCE_DIR}/windows_test.py
    --e2e-program $<TARGET_FILE:zelto-finder-e2e>
    --build-settings ${ZF_GENERATED_DIR}/build_settings.json
    --out ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(e2e_windows PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 180)

# A desktop without a notification area (no tray host, no system tray).
add_test(NAME e2e_no_tray
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run.sh --no-tray ${Python3_EXECUTABLE}
    ${CMAKE_CURRENT_SOURCE_DIR}/windows_test.py NoNotificationAreaTest
    --e2e-program $<TARGET_FILE:zelto-finder-e2e>
    --build-settings ${ZF_GENERATED_DIR}/build_settings.json
    --out ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(e2e_no_tray PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 120)

# Inside the test network (root only; lab_desktop.py skips with 77 otherwise).
add_test(NAME e2e_scanner
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run.sh ${Python3_EXECUTABLE}
    ${CMAKE_CURRENT_SOURCE_DIR}/lab_desktop.py --
    ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scanner_test.py
    --e2e-program $<TARGET_FILE:zelto-finder-e2e>
    --out ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(e2e_scanner PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 300
  SKIP_RETURN_CODE 77)

# The update test signs with a key made once per build folder; its public half
# goes only into the two test programs: the configured version, and the next
# patch version. Each is packed as the real program is (cmake/package.cmake);
# the previous patch version is the configured program packed as that older
# release, a properly signed package that must never install as a newer one.
set(zf_update_key ${CMAKE_CURRENT_BINARY_DIR}/update-key)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/minisign.py keygen ${zf_update_key}
  RESULT_VARIABLE keygen_status)
if(NOT keygen_status EQUAL 0)
  message(FATAL_ERROR "could not make the update test's key")
endif()
file(READ ${zf_update_key}/pubkey.b64 zf_update_pubkey)
if(NOT ZF_APP_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([1-9][0-9]*)$")
  message(FATAL_ERROR "the update test needs a plain version above x.y.0, not ${ZF_APP_VERSION}")
endif()
math(EXPR next_patch "${CMAKE_MATCH_3} + 1")
math(EXPR previous_patch "${CMAKE_MATCH_3} - 1")
set(zf_next_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${next_patch}")
set(zf_previous_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${previous_patch}")
zf_e2e_variant(zelto-finder-e2e-updatable "${ZF_APP_VERSION}" "${zf_update_pubkey}")
zf_e2e_variant(zelto-finder-e2e-next "${zf_next_version}" "${zf_update_pubkey}")
set(zf_update_packages)
set(zf_test_packages ${CMAKE_CURRENT_BINARY_DIR}/packages)
foreach(variant "updatable;${ZF_APP_VERSION}" "next;${zf_next_version}"
    "updatable;${zf_previous_version}")
  list(GET variant 0 program)
  list(GET variant 1 version)
  zf_install_program(zelto-finder-e2e-${program} e2e-${version} ${version}
    "${zf_update_pubkey}" EXCLUDE_FROM_ALL)
  zf_package(e2e-${version} ${version} zelto-finder-e2e-${program} ${zf_test_packages})
  list(APPEND zf_update_packages zf_package_e2e-${version})
endforeach()
# Packed when the update test runs, not by every build.
add_custom_target(zf_update_packages DEPENDS ${zf_update_packages})
add_test(NAME e2e_update_packages
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target zf_update_packages)
set_tests_properties(e2e_update_packages PROPERTIES LABELS e2e TIMEOUT 600
  FIXTURES_SETUP zf_update_packages)

# In a throwaway root over /usr and /var (update_test.py): the configured
# version's package installed, the next one offered.
add_test(NAME e2e_update
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run.sh ${Python3_EXECUTABLE}
    ${CMAKE_CURRENT_SOURCE_DIR}/lab_desktop.py --host ${ZF_HOST_STABLE} --tls --
    ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/update_test.py
    --packages ${zf_test_packages} --version ${ZF_APP_VERSION}
    --next-version ${zf_next_version} --previous-version ${zf_previous_version}
    --key ${zf_update_key} --endpoint ${ZF_UPDATER_ENDPOINT}
    --hide ${CMAKE_SOURCE_DIR} --hide ${CMAKE_BINARY_DIR}
    --out ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(e2e_update PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 300
  SKIP_RETURN_CODE 77 FIXTURES_REQUIRED zf_update_packages)
