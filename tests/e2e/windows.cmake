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
# patch version that the signed installer puts in its place.
set(zf_update_key ${CMAKE_CURRENT_BINARY_DIR}/update-key)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/minisign.py keygen ${zf_update_key}
  RESULT_VARIABLE keygen_status)
if(NOT keygen_status EQUAL 0)
  message(FATAL_ERROR "could not make the update test's key")
endif()
file(READ ${zf_update_key}/pubkey.b64 zf_update_pubkey)
file(READ ${CMAKE_SOURCE_DIR}/config/app.json app_json)
string(JSON zf_version GET "${app_json}" version)
if(NOT zf_version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "the update test needs a plain version, not ${zf_version}")
endif()
math(EXPR next_patch "${CMAKE_MATCH_3} + 1")
set(zf_next_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${next_patch}")
zf_e2e_variant(zelto-finder-e2e-updatable "${zf_version}" "${zf_update_pubkey}")
zf_e2e_variant(zelto-finder-e2e-next "${zf_next_version}" "${zf_update_pubkey}")

add_test(NAME e2e_update
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run.sh ${Python3_EXECUTABLE}
    ${CMAKE_CURRENT_SOURCE_DIR}/lab_desktop.py --host ${ZF_HOST_STABLE} --tls --
    ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/update_test.py
    --program $<TARGET_FILE:zelto-finder-e2e-updatable> --version ${zf_version}
    --next-program $<TARGET_FILE:zelto-finder-e2e-next> --next-version ${zf_next_version}
    --key ${zf_update_key} --endpoint ${ZF_UPDATER_ENDPOINT}
    --out ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(e2e_update PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 300
  SKIP_RETURN_CODE 77)
