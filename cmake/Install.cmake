# `cmake --install` and the Debian packages (`cpack`, best through the `package` preset).
#
# The program looks for its driver beside itself and finds its own folder through its real
# path, so both live in a private folder and bin/ holds only a relative link to the program:
#
#   <prefix>/lib/zephyrion-debugger/zephyrion-debugger    the program
#   <prefix>/lib/zephyrion-debugger/libftd2xx.so          the driver for real devices (tty)
#   <prefix>/bin/zephyrion-debugger -> ../lib/zephyrion-debugger/zephyrion-debugger
#   <prefix>/share/{applications,icons/hicolor,metainfo,man/man1}/...
#
# The folder is not writable once installed, so the settings go to the user's configuration
# folder. Components: `app` is the user's package; `sim` holds the simulated device and its
# control command, for development, and never goes into the user's package.

set(ZEPHYRION_PACKAGE_MAINTAINER "Zephyrion USB debugger maintainers <maintainers@zephyrion.example>"
    CACHE STRING "Maintainer field of the Debian packages and their changelog")
set(ZEPHYRION_PROJECT_URL "https://zephyrion.example/debugger"
    CACHE STRING "Where the source is published: the AppStream homepage, and the screenshot under it")
# The date of the release the changelog's top entry and the AppStream release describe.
set(ZEPHYRION_RELEASE_DATE "2026-12-16")

set(ZEPHYRION_PRIVATE_DIR "lib/zephyrion-debugger")
set(ZEPHYRION_APP_ID "org.zephyrion.debugger")
set(ZEPHYRION_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging")
set(ZEPHYRION_PACKAGING_OUT "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${ZEPHYRION_PACKAGING_OUT}")

# A version bump needs its changelog entry: the packages must not claim a text that
# describes another version.
file(STRINGS "${ZEPHYRION_PACKAGING_DIR}/changelog.in" changelogTop LIMIT_COUNT 1)
if(NOT changelogTop MATCHES "^zephyrion-debugger \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog.in does not start with an entry for ${PROJECT_VERSION}: "
                      "'${changelogTop}'")
endif()

set(libraryPermissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# ---- The program, its driver, and a bin/ link to each command
install(TARGETS zephyrion-debugger RUNTIME DESTINATION ${ZEPHYRION_PRIVATE_DIR} COMPONENT app)
install(TARGETS ftd2xx_tty LIBRARY DESTINATION ${ZEPHYRION_PRIVATE_DIR}
        PERMISSIONS ${libraryPermissions} COMPONENT app)

function(zephyrion_install_bin_link name)
  set(link "${ZEPHYRION_PACKAGING_OUT}/bin/${name}")
  file(MAKE_DIRECTORY "${ZEPHYRION_PACKAGING_OUT}/bin")
  file(CREATE_LINK "../${ZEPHYRION_PRIVATE_DIR}/${name}" "${link}" SYMBOLIC)
  # file(INSTALL) keeps a link a link.
  install(FILES "${link}" DESTINATION bin COMPONENT app)
endfunction()
zephyrion_install_bin_link(zephyrion-debugger)

# The window-free capture command goes beside the debugger (the same driver) when it is
# part of the tree.
if(TARGET zephyrion-capture)
  install(TARGETS zephyrion-capture RUNTIME DESTINATION ${ZEPHYRION_PRIVATE_DIR} COMPONENT app)
  zephyrion_install_bin_link(zephyrion-capture)
endif()

# ---- Desktop entry, icons, AppStream metadata
install(FILES "${ZEPHYRION_PACKAGING_DIR}/${ZEPHYRION_APP_ID}.desktop"
        DESTINATION share/applications COMPONENT app)
install(FILES "${ZEPHYRION_PACKAGING_DIR}/zephyrion-debugger.svg"
        DESTINATION share/icons/hicolor/scalable/apps COMPONENT app)
configure_file("${ZEPHYRION_PACKAGING_DIR}/${ZEPHYRION_APP_ID}.metainfo.xml.in"
               "${ZEPHYRION_PACKAGING_OUT}/${ZEPHYRION_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${ZEPHYRION_PACKAGING_OUT}/${ZEPHYRION_APP_ID}.metainfo.xml"
        DESTINATION share/metainfo COMPONENT app)

# The PNG sizes are rendered from the SVG, so the two never disagree.
find_program(ZEPHYRION_RSVG_CONVERT rsvg-convert)
if(ZEPHYRION_RSVG_CONVERT)
  set(icons)
  foreach(size IN ITEMS 16 32 48 64 128 256)
    set(png "${ZEPHYRION_PACKAGING_OUT}/icons/${size}x${size}/zephyrion-debugger.png")
    add_custom_command(OUTPUT "${png}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${ZEPHYRION_PACKAGING_OUT}/icons/${size}x${size}"
      COMMAND "${ZEPHYRION_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}"
              "${ZEPHYRION_PACKAGING_DIR}/zephyrion-debugger.svg"
      DEPENDS "${ZEPHYRION_PACKAGING_DIR}/zephyrion-debugger.svg"
      COMMENT "Rendering the ${size}x${size} icon" VERBATIM)
    list(APPEND icons "${png}")
    install(FILES "${png}" DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT app)
  endforeach()
  add_custom_target(zephyrion_icons ALL DEPENDS ${icons})
else()
  message(WARNING "rsvg-convert (librsvg2-bin) not found: only the scalable icon is installed")
endif()

# ---- Manual pages, changelog and copyright (gzip -n: no name or time in the header, so the
# packages build the same twice)
function(zephyrion_gzip source output)
  add_custom_command(OUTPUT "${output}"
    COMMAND gzip -9n -c "${source}" > "${output}"
    DEPENDS "${source}" VERBATIM)
endfunction()

set(docsOut)
zephyrion_gzip("${ZEPHYRION_PACKAGING_DIR}/zephyrion-debugger.1"
               "${ZEPHYRION_PACKAGING_OUT}/zephyrion-debugger.1.gz")
list(APPEND docsOut "${ZEPHYRION_PACKAGING_OUT}/zephyrion-debugger.1.gz")
install(FILES "${ZEPHYRION_PACKAGING_OUT}/zephyrion-debugger.1.gz" DESTINATION share/man/man1
        COMPONENT app)
set(captureManual "${CMAKE_SOURCE_DIR}/tools/capture/zephyrion-capture.1")
if(TARGET zephyrion-capture AND EXISTS "${captureManual}")
  zephyrion_gzip("${captureManual}" "${ZEPHYRION_PACKAGING_OUT}/zephyrion-capture.1.gz")
  list(APPEND docsOut "${ZEPHYRION_PACKAGING_OUT}/zephyrion-capture.1.gz")
  install(FILES "${ZEPHYRION_PACKAGING_OUT}/zephyrion-capture.1.gz" DESTINATION share/man/man1
          COMPONENT app)
endif()

configure_file("${ZEPHYRION_PACKAGING_DIR}/changelog.in" "${ZEPHYRION_PACKAGING_OUT}/changelog" @ONLY)
zephyrion_gzip("${ZEPHYRION_PACKAGING_OUT}/changelog" "${ZEPHYRION_PACKAGING_OUT}/changelog.gz")
list(APPEND docsOut "${ZEPHYRION_PACKAGING_OUT}/changelog.gz")
add_custom_target(zephyrion_package_docs ALL DEPENDS ${docsOut})

set(ZEPHYRION_PACKAGE_NAME_APP zephyrion-debugger)
set(ZEPHYRION_PACKAGE_NAME_SIM zephyrion-debugger-sim)
foreach(component IN ITEMS APP SIM)
  string(TOLOWER ${component} lower)
  install(FILES "${ZEPHYRION_PACKAGING_DIR}/copyright" "${ZEPHYRION_PACKAGING_OUT}/changelog.gz"
          DESTINATION share/doc/${ZEPHYRION_PACKAGE_NAME_${component}} COMPONENT ${lower})
  if(EXISTS "${ZEPHYRION_PACKAGING_DIR}/${ZEPHYRION_PACKAGE_NAME_${component}}.lintian-overrides")
    install(FILES "${ZEPHYRION_PACKAGING_DIR}/${ZEPHYRION_PACKAGE_NAME_${component}}.lintian-overrides"
            DESTINATION share/lintian/overrides
            RENAME ${ZEPHYRION_PACKAGE_NAME_${component}} COMPONENT ${lower})
  endif()
endforeach()

# The capture command's unit template, where Debian 12 keeps packaged units (/lib, not
# /usr/lib, until the merged-/usr move is done) when the prefix is /usr; under the prefix
# otherwise. Decided at install time, so that `cmake --install --prefix` is followed.
set(captureUnit "${CMAKE_SOURCE_DIR}/tools/capture/zephyrion-capture@.service")
if(TARGET zephyrion-capture AND EXISTS "${captureUnit}")
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(zephyrionUnitDir /lib/systemd/system)
    else()
      set(zephyrionUnitDir \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    endif()
    file(INSTALL DESTINATION \"\${zephyrionUnitDir}\" TYPE FILE FILES \"${captureUnit}\")
  " COMPONENT app)
endif()

# ---- The simulated device, for development only
install(TARGETS ftd2xx_sim LIBRARY DESTINATION ${ZEPHYRION_PRIVATE_DIR}/sim
        PERMISSIONS ${libraryPermissions} COMPONENT sim)
install(TARGETS zephyrion-simctl RUNTIME DESTINATION ${ZEPHYRION_PRIVATE_DIR}/sim COMPONENT sim)

# ---- CPack: two Debian packages
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zephyrion-debugger)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ZEPHYRION_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL app sim)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE zephyrion-debugger)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZEPHYRION_PROJECT_URL}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Dependencies come from the binaries. Nothing links the driver (the program binds it at run
# time), but dpkg-shlibdeps is told where the private libraries are all the same.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "usr/${ZEPHYRION_PRIVATE_DIR}")
# No ldconfig calls for the private folder (see the script).
set(CPACK_POST_BUILD_SCRIPTS "${ZEPHYRION_PACKAGING_DIR}/drop-ldconfig.cmake")

set(CPACK_DEBIAN_APP_PACKAGE_NAME ${ZEPHYRION_PACKAGE_NAME_APP})
set(CPACK_DEBIAN_APP_DESCRIPTION
"debug sessions on the Wi-Fi module of Zephyrion devices over USB
A desktop tool for firmware engineers. It finds a Zephyrion device attached
through its FTDI USB serial bridge, shows its serial number and firmware
version and follows plug and unplug. A debug session chooses which of the
Wi-Fi module's 30 debug categories the device emits, shows the debug lines
as they arrive, with find, filter and pause, records them with timestamps in
a capture file and exports the log as rich text.

The device is reached through the kernel's serial driver (/dev/ttyUSB*), so
users need to be in the dialout group.")
set(CPACK_DEBIAN_SIM_PACKAGE_NAME ${ZEPHYRION_PACKAGE_NAME_SIM})
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "zephyrion-debugger (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SIM_DESCRIPTION
"simulated Zephyrion device for the Zephyrion USB debugger
A driver library that answers as attached Zephyrion devices would, with a
debug stream at a chosen rate, and zephyrion-simctl, which plugs, unplugs and
misbehaves the simulated devices while a program uses them. For developing
and demonstrating the debugger without hardware.

A copy of the program with this library beside it, in a folder of your own,
runs against the simulated device.")

include(CPack)
