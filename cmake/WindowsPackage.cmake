# Windows: the programs with what they need beside them, in the build's bin/ folder (so that
# it runs as it is, under Wine too) and in the packages: a portable zip of the program, a
# second zip with the simulated device, and a per-user installer (NSIS, `makensis`).
#
#   bin/zephyrion-debugger.exe, bin/zephyrion-capture.exe
#   bin/Qt6{Core,Gui,Widgets}.dll, libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll
#   bin/platforms/qwindows.dll, bin/styles/qwindowsvistastyle.dll
#   bin/translations/qtbase_ru.qm
#   sim/ftd2xx.dll, sim/zephyrion-simctl.exe     the simulated device, never in the program's zip
#
# The vendor's driver is the user's own install (System32): it is never shipped.

set(ZEPHYRION_QT_PREFIX "${ZEPHYRION_QT_WINDOWS}")
if(NOT ZEPHYRION_QT_PREFIX)
  get_target_property(qtCoreDll Qt6::Core IMPORTED_LOCATION_RELEASE)
  get_filename_component(ZEPHYRION_QT_PREFIX "${qtCoreDll}/../.." ABSOLUTE)
endif()

# MinGW's runtime: the compiler says where its own DLLs are.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE stdcxxDll OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
                OUTPUT_VARIABLE gccDll OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(ZEPHYRION_WINPTHREAD_DLL libwinpthread-1.dll
          PATHS /usr/${ZEPHYRION_MINGW}/lib /usr/${ZEPHYRION_MINGW}/bin NO_DEFAULT_PATH REQUIRED)
set(runtimeDlls ${stdcxxDll} ${gccDll} ${ZEPHYRION_WINPTHREAD_DLL})
set(qtDlls)
foreach(module Core Gui Widgets)
  list(APPEND qtDlls ${ZEPHYRION_QT_PREFIX}/bin/Qt6${module}.dll)
endforeach()
set(qtPlatform ${ZEPHYRION_QT_PREFIX}/plugins/platforms/qwindows.dll)
set(qtStyle ${ZEPHYRION_QT_PREFIX}/plugins/styles/qwindowsvistastyle.dll)

# Qt's own Russian texts (context menus, standard buttons), from Debian's
# qt6-translations-l10n: the same files as on Linux.
find_file(ZEPHYRION_QTBASE_RU qtbase_ru.qm PATHS /usr/share/qt6/translations NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
set(translations)
if(ZEPHYRION_QTBASE_RU)
  list(APPEND translations ${ZEPHYRION_QTBASE_RU})
else()
  message(WARNING "qtbase_ru.qm (qt6-translations-l10n) not found: Qt's own texts stay English")
endif()

set(bin ${CMAKE_BINARY_DIR}/bin)
add_custom_target(zephyrion_deploy ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/platforms ${bin}/styles ${bin}/translations
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qtDlls} ${runtimeDlls} ${bin}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qtPlatform} ${bin}/platforms
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qtStyle} ${bin}/styles
  COMMENT "Placing Qt's and MinGW's DLLs beside the programs" VERBATIM)
# The suites' windows also run on Qt's offscreen platform: in the build's folder only.
if(ZEPHYRION_BUILD_TESTS)
  add_custom_command(TARGET zephyrion_deploy POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            ${ZEPHYRION_QT_PREFIX}/plugins/platforms/qoffscreen.dll ${bin}/platforms VERBATIM)
endif()
if(translations)
  add_custom_command(TARGET zephyrion_deploy POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${translations} ${bin}/translations VERBATIM)
endif()

# ---- Install layout: everything in one folder, as the zip and the installer hold it
install(TARGETS zephyrion-debugger zephyrion-capture RUNTIME DESTINATION . COMPONENT app)
install(FILES ${qtDlls} ${runtimeDlls} DESTINATION . COMPONENT app)
install(FILES ${qtPlatform} DESTINATION platforms COMPONENT app)
install(FILES ${qtStyle} DESTINATION styles COMPONENT app)
if(translations)
  install(FILES ${translations} DESTINATION translations COMPONENT app)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/README-Windows.txt DESTINATION . COMPONENT app)
install(TARGETS ftd2xx_sim RUNTIME DESTINATION . COMPONENT sim)
install(TARGETS zephyrion-simctl RUNTIME DESTINATION . COMPONENT sim)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/README-sim.txt DESTINATION . COMPONENT sim)

# ---- The zips: one per component
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zephyrion-debugger)
set(CPACK_PACKAGE_VENDOR "Zephyrion")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app sim)
set(CPACK_ARCHIVE_APP_FILE_NAME zephyrion-debugger-${PROJECT_VERSION}-win64)
set(CPACK_ARCHIVE_SIM_FILE_NAME zephyrion-debugger-${PROJECT_VERSION}-win64-simulated-device)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)

# ---- The installer: our own script (per user, no administrator rights), over the same
# install of the `app` component.
find_program(ZEPHYRION_MAKENSIS makensis)
if(ZEPHYRION_MAKENSIS)
  set(stage ${CMAKE_BINARY_DIR}/installer/stage)
  set(ZEPHYRION_INSTALLER ${CMAKE_BINARY_DIR}/zephyrion-debugger-${PROJECT_VERSION}-win64-setup.exe)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi.in
                 ${CMAKE_BINARY_DIR}/installer/installer.nsi @ONLY)
  add_custom_target(zephyrion_installer
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component app --prefix ${stage}
    COMMAND ${ZEPHYRION_MAKENSIS} -V2 -NOCD ${CMAKE_BINARY_DIR}/installer/installer.nsi
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/installer
    COMMENT "Building the installer" VERBATIM)
  add_dependencies(zephyrion_installer zephyrion-debugger zephyrion-capture)
else()
  message(WARNING "makensis (nsis) not found: no installer target")
endif()
