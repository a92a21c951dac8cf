# The installed program: the binary, its install helper and the helper's
# polkit action, its desktop entry, the icons in the hicolor theme, the
# AppStream metainfo and the package's documents. One
# component per program, so that a package (package.cmake) takes exactly one
# binary; `cmake --install` without a component installs only `app`.
include(GNUInstallDirs)

set(ZF_LINUX_CONFIG_DIR ${CMAKE_SOURCE_DIR}/config/linux)
file(READ ${CMAKE_SOURCE_DIR}/config/app.json zf_app_json)
string(JSON ZF_APP_IDENTIFIER GET "${zf_app_json}" identifier)
string(JSON ZF_PACKAGE_NAME GET "${zf_app_json}" package name)
string(JSON ZF_APP_VERSION GET "${zf_app_json}" version)
string(JSON ZF_PRODUCT_NAME GET "${zf_app_json}" productName)
# Where the updater finds the helper (updater_package.cpp, helper_path) and
# pkexec's action names it.
set(ZF_HELPER_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/${ZF_PACKAGE_NAME})
set(ZF_HELPER_INSTALL_PATH /usr/${ZF_HELPER_INSTALL_DIR}/install-update)
# The release date of the metainfo and the changelog (SOURCE_DATE_EPOCH
# fixes it for a reproducible build).
string(TIMESTAMP ZF_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ZF_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP ZF_COPYRIGHT_YEAR "%Y" UTC)

# Installs `target` as the program of `component`, carrying `version` in its
# metainfo and changelog, with an install helper that trusts `pubkey`.
# EXCLUDE_FROM_ALL keeps a test program out of a plain `cmake --install`.
function(zf_install_program target component version pubkey)
  cmake_parse_arguments(I "EXCLUDE_FROM_ALL" "" "" ${ARGN})
  set(exclude)
  if(I_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  set(ZF_PACKAGE_VERSION ${version})
  set(out ${CMAKE_BINARY_DIR}/install/${component})
  configure_file(${ZF_LINUX_CONFIG_DIR}/${ZF_APP_IDENTIFIER}.metainfo.xml.in
    ${out}/${ZF_APP_IDENTIFIER}.metainfo.xml @ONLY)
  configure_file(${ZF_LINUX_CONFIG_DIR}/copyright.in ${out}/copyright @ONLY)
  configure_file(${ZF_LINUX_CONFIG_DIR}/changelog.in ${out}/changelog @ONLY)
  configure_file(${ZF_LINUX_CONFIG_DIR}/update.policy.in
    ${out}/${ZF_APP_IDENTIFIER}.update.policy @ONLY)
  # Debian keeps changelogs compressed, without a name or time stamp inside.
  execute_process(COMMAND gzip -9n -c ${out}/changelog OUTPUT_FILE ${out}/changelog.gz
    RESULT_VARIABLE gzipped)
  if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "could not compress ${out}/changelog")
  endif()

  # The program's file is always `zelto-finder`, whatever the target is called.
  if(NOT target STREQUAL ZF_PACKAGE_NAME)
    set_target_properties(${target} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/programs/${target}
      OUTPUT_NAME ${ZF_PACKAGE_NAME})
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT ${component} ${exclude})
  zf_update_helper_program(zf_install_update_${component} ${ZF_PACKAGE_NAME} "${pubkey}")
  install(TARGETS zf_install_update_${component} RUNTIME DESTINATION ${ZF_HELPER_INSTALL_DIR}
    COMPONENT ${component} ${exclude})
  install(FILES ${out}/${ZF_APP_IDENTIFIER}.update.policy
    DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions COMPONENT ${component} ${exclude})
  install(FILES ${ZF_LINUX_CONFIG_DIR}/${ZF_APP_IDENTIFIER}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${component} ${exclude})
  install(FILES ${out}/${ZF_APP_IDENTIFIER}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ${component} ${exclude})
  foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
    list(GET pair 0 file)
    list(GET pair 1 size)
    install(FILES ${CMAKE_SOURCE_DIR}/config/icons/${file}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
      RENAME ${ZF_APP_IDENTIFIER}.png COMPONENT ${component} ${exclude})
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/config/icons/icon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${ZF_APP_IDENTIFIER}.svg COMPONENT ${component} ${exclude})
  install(FILES ${out}/copyright ${out}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZF_PACKAGE_NAME} COMPONENT ${component} ${exclude})
endfunction()
