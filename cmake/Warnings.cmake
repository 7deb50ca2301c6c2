# quenlow_warnings(<target>): the warning set every target of ours compiles with.
function(quenlow_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion
                                           # Designated initializers leave defaults out on purpose.
                                           -Wno-missing-field-initializers)
  if(QUENLOW_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
