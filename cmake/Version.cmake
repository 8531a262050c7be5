# The program's version block. The version is set once, by project() in the top-level
# CMakeLists; zephyrion_version_block() embeds it in an executable, where the start-up
# reads it back (src/platform/ProgramVersion.h).
#
#   zephyrion_version_block(<target> [VERSION <text>] [LANGUAGE <hex>] [CODE_PAGE <hex>]
#                           [STRING_TABLE <8 hex digits>])
#
# VERSION defaults to the project's version, LANGUAGE to 0419 (Russian), CODE_PAGE to 04E3
# (1251), STRING_TABLE to LANGUAGE followed by CODE_PAGE. Tests pass other values.
get_filename_component(ZEPHYRION_VERSION_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)

function(zephyrion_version_block target)
  cmake_parse_arguments(PARSE_ARGV 1 ZV "" "VERSION;LANGUAGE;CODE_PAGE;STRING_TABLE" "")
  if(NOT DEFINED ZV_VERSION)
    set(ZV_VERSION ${CMAKE_PROJECT_VERSION})
  endif()
  if(NOT DEFINED ZV_LANGUAGE)
    set(ZV_LANGUAGE 0419)
  endif()
  if(NOT DEFINED ZV_CODE_PAGE)
    set(ZV_CODE_PAGE 04E3)
  endif()
  foreach(number IN ITEMS ZV_LANGUAGE ZV_CODE_PAGE)
    if(NOT ${number} MATCHES "^[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]$")
      message(FATAL_ERROR "zephyrion_version_block: ${number} must be up to 4 hex digits")
    endif()
  endforeach()
  if(NOT DEFINED ZV_STRING_TABLE)
    string(TOUPPER "${ZV_LANGUAGE}${ZV_CODE_PAGE}" ZV_STRING_TABLE)
  endif()
  if(ZV_VERSION MATCHES "[\\\"\n]" OR ZV_STRING_TABLE MATCHES "[\\\"\n]")
    message(FATAL_ERROR "zephyrion_version_block: quotes and backslashes are not allowed")
  endif()
  set(ZV_TARGET ${target})
  set(ZV_FILE_VERSION ${ZV_VERSION})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_VersionBlock.cpp)
  configure_file(${ZEPHYRION_VERSION_SOURCES}/platform/VersionBlock.cpp.in ${source} @ONLY)
  target_sources(${target} PRIVATE ${source})
  target_include_directories(${target} PRIVATE ${ZEPHYRION_VERSION_SOURCES})
endfunction()
