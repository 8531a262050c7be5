# Warnings are errors for our own targets; third-party headers come in as system headers.
function(zephyrion_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-error=deprecated-declarations)
endfunction()
