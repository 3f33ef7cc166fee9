# SPDX-License-Identifier: MIT
# velmora_set_warnings(<target>): the project's warning set, applied PRIVATE so
# that nothing leaks into the targets of projects that consume the library.
function(velmora_set_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
    if(VELMORA_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
