# Cross-building for Windows x64 with Debian's MinGW-w64 (the posix thread model, which
# std::thread and Qt need). Qt for Windows comes from scripts/build-qt-windows.sh; its prefix
# is given as ZEPHYRION_QT_WINDOWS (the windows preset sets it from the environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZEPHYRION_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ZEPHYRION_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEPHYRION_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEPHYRION_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEPHYRION_MINGW})
if(ZEPHYRION_QT_WINDOWS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZEPHYRION_QT_WINDOWS})
  list(APPEND CMAKE_PREFIX_PATH ${ZEPHYRION_QT_WINDOWS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
