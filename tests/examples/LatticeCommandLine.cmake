# SPDX-License-Identifier: MIT
# The example as a command-line tool: help on standard output with exit 0,
# each wrong argument named with its reason (exit 2), the threads reported
# those used, and running out of memory or threads one line with exit 1.
# Arguments: PROGRAM, LIMITS (OFF leaves out the cases that limit the
# address space, which a sanitizer's own mappings do not fit).
set(failures "")
# check(<args> <exit status> <regex on stdout> <regex on stderr> [<shell prefix>])
function(check args status out err)
  separate_arguments(argv UNIX_COMMAND "${args}")
  if(ARGC GREATER 4)
    execute_process(COMMAND sh -c "${ARGV4} \"$0\" \"$@\"" "${PROGRAM}" ${argv}
                    RESULT_VARIABLE got OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  else()
    execute_process(COMMAND "${PROGRAM}" ${argv}
                    RESULT_VARIABLE got OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  endif()
  if(NOT got STREQUAL status OR NOT stdout MATCHES "${out}" OR NOT stderr MATCHES "${err}")
    set(failures "${failures}\n[${args}] exit ${got} (want ${status})\n  stdout: ${stdout}\n  stderr: ${stderr}"
        PARENT_SCOPE)
  endif()
endfunction()

check("--help" 0 "^usage: .*--threads N.*default: the CPUs" "^$")
check("-h" 0 "^usage: " "^$")
check("0" 2 "^$" "SIDE '0' must be from 1 to 256\nusage: ")
check("abc" 2 "^$" "SIDE 'abc' is not a whole number")
check("-5" 2 "^$" "SIDE '-5' must be from 1 to 256")
check("100000" 2 "^$" "SIDE '100000' must be from 1 to 256")
check("99999999999999999999" 2 "^$" "must be from 1 to 256")
check("8 9" 2 "^$" "unexpected argument '9': SIDE is given once")
check("--threads x" 2 "^$" "--threads 'x' is not a whole number")
check("--threads 0" 2 "^$" "--threads '0' must be from 1 to 1024")
check("--threads" 2 "^$" "--threads needs a value")
check("--frobnicate" 2 "^$" "unknown option '--frobnicate'")
# 16 x-wires make 16 chunks at most: 1000 threads asked, 16 used
check("4 --threads 1000" 0 "threads +16  in 16 chunks" "^$")
check("4 --threads=2" 0 "threads +2  in 8 chunks" "^$")
check("3 --threads 1" 0 "cells +27 .*cells where 3 wires meet +27" "^$")
# the CPUs the process may run on, not the machine's
find_program(TASKSET taskset)
if(TASKSET)
  check("8" 0 "threads +1  in 1 chunks" "^$" "${TASKSET} -c 0")
endif()
# about 300 MB for side 128 does not fit in 200 MB; 64 thread stacks do not
# fit in 60 MB
if(LIMITS)
  check("128 --threads 1" 1 "^$" "^[^\n]*: out of memory for a lattice of side 128\n$" "ulimit -v 200000;")
  check("8 --threads 64" 1 "^$" "^[^\n]*: cannot start 64 threads: [^\n]*\n$" "ulimit -v 60000;")
endif()

if(failures)
  message(FATAL_ERROR "the command line did not answer as it should:${failures}")
endif()
