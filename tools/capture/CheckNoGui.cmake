# Fails when PROGRAM needs a Qt graphics or widget library: its ELF NEEDED entries
# (READELF given) or its DLL imports (OBJDUMP given, a Windows program).
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
    OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objdump could not read ${PROGRAM}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]*" needed "${dump}")
  if(NOT needed)
    message(FATAL_ERROR "${PROGRAM}: no DLL imports found; cannot check its libraries")
  endif()
  # Qt's graphics modules, and the drawing libraries only they would bring in.
  # user32 is no sign: Qt's core event loop has a message window of its own.
  set(forbidden
    "Qt[0-9]*(Gui|Widgets|OpenGL|Quick|Qml)d?\\.dll|opengl32\\.dll|d3d[0-9]*\\.dll|dxgi\\.dll|d2d1\\.dll|dwrite\\.dll")
else()
  execute_process(COMMAND ${READELF} -d ${PROGRAM}
    OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "readelf could not read ${PROGRAM}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dump}")
  if(NOT needed)
    message(FATAL_ERROR "${PROGRAM}: no NEEDED entries found; cannot check its libraries")
  endif()
  set(forbidden "libQt[0-9]*(Gui|Widgets|OpenGL|Quick|Qml)")
endif()
foreach(entry IN LISTS needed)
  string(TOLOWER "${entry}" lower)
  string(TOLOWER "${forbidden}" lowerForbidden)
  if(lower MATCHES "${lowerForbidden}")
    message(FATAL_ERROR "${PROGRAM} must link no graphics library, but needs: ${entry}")
  endif()
endforeach()
