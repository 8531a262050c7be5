# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a package postinst and postrm scripts that run ldconfig whenever a shared
# object lies in a folder under /usr/lib, private folders included. ldconfig never reads
# /usr/lib/zephyrion-debugger/ (the driver is bound by its full path), so such scripts only
# cost time; a package whose scripts hold nothing else is rebuilt without them.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not unpack ${deb}")
  endif()
  set(dropped FALSE)
  foreach(script IN ITEMS postinst postrm)
    set(file "${tree}/DEBIAN/${script}")
    if(NOT EXISTS "${file}")
      continue()
    endif()
    file(READ "${file}" text)
    string(REGEX REPLACE "#!/bin/sh|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]" ""
           rest "${text}")
    if(rest STREQUAL "")
      file(REMOVE "${file}")
      set(dropped TRUE)
    endif()
  endforeach()
  if(dropped)
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
                    OUTPUT_QUIET RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-deb could not rebuild ${deb}")
    endif()
    message(STATUS "${deb}: no ldconfig scripts")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
