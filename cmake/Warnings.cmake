# Our own targets get the full set of warnings; third-party headers come in as system
# headers. Warnings are errors in the project's presets and CI, which turn this on; a
# plain configure, as a user or a packager runs it with whatever compiler they have,
# shows the warnings but still builds (GCC 12 at -O3 reports false -Wrestrict and
# -Wstringop-overflow inside libstdc++'s string code).
option(ZEPHYRION_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

function(zephyrion_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ZEPHYRION_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror -Wno-error=deprecated-declarations)
  endif()
endfunction()
