# SPDX-License-Identifier: MIT
# The example as a command-line tool: help and version on standard output
# with exit 0, the program named without its directory, each wrong argument
# named with its reason (exit 2), the threads reported those used, the JSON
# report valid and right, the progress line never restarting under one
# label, and running out of memory or threads, or a report that cannot be
# written, one line with exit 1.
# Arguments: PROGRAM, VERSION (the project's), LIMITS (OFF leaves out the
# cases that limit the address space, which a sanitizer's own mappings do
# not fit).
cmake_minimum_required(VERSION 3.25)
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

string(REPLACE "." "\\." version_regex "${VERSION}")
check("--version" 0 "^velmora_lattice ${version_regex}\n$" "^$")
# PROGRAM is a full path: messages name the program alone
check("--help" 0 "^usage: velmora_lattice \\[SIDE\\] .*--threads N.*default: the CPUs.*--format.*--arrays +tile into the array form.*less than half the memory" "^$")
check("-h" 0 "^usage: " "^$")
check("0" 2 "^$" "^velmora_lattice: SIDE '0' must be from 1 to 256\nusage: velmora_lattice \\[SIDE\\]")
check("abc" 2 "^$" "SIDE 'abc' is not a whole number")
# digits only: nothing after them, no sign, space, base or exponent
check("8x" 2 "^$" "SIDE '8x' is not a whole number")
check("+8" 2 "^$" "SIDE '\\+8' is not a whole number")
check("' 8'" 2 "^$" "SIDE ' 8' is not a whole number")
check("0x8" 2 "^$" "SIDE '0x8' is not a whole number")
check("8e0" 2 "^$" "SIDE '8e0' is not a whole number")
check("--threads 2x" 2 "^$" "--threads '2x' is not a whole number")
check("-5" 2 "^$" "SIDE '-5' must be from 1 to 256")
check("100000" 2 "^$" "SIDE '100000' must be from 1 to 256")
check("99999999999999999999" 2 "^$" "must be from 1 to 256")
check("8 9" 2 "^$" "unexpected argument '9': SIDE is given once")
check("--threads x" 2 "^$" "--threads 'x' is not a whole number")
check("--threads 0" 2 "^$" "--threads '0' must be from 1 to 1024")
check("--threads" 2 "^$" "--threads needs a value")
check("--frobnicate" 2 "^$" "unknown option '--frobnicate'")
check("--format xml" 2 "^$" "--format 'xml' must be text or json")
check("--format" 2 "^$" "--format needs a value")
check("3 --format=text" 0 "^lattice side +3 .*cells +27 " "^$")
# the array form: the same figures, and the form named
check("3 --arrays" 0 "^lattice side +3 .*result form +arrays .*cells +27 .*cells where 3 wires meet +27"
      "^$")
# a report that cannot be written: a full disk, a closed stream
check("3" 1 "^$" "^velmora_lattice: cannot write the report: [^\n]+\n$" "exec >/dev/full;")
check("3 --format=json" 1 "^$" "^velmora_lattice: cannot write the report: [^\n]+\n$" "exec >/dev/full;")
check("--version" 1 "^$" "^velmora_lattice: cannot write the report: [^\n]+\n$" "exec >/dev/full;")
check("--help" 1 "^$" "^velmora_lattice: cannot write the report: [^\n]+\n$" "exec >&-;")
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

# --format json: one valid JSON object (Python's parser refuses trailing
# text) with the figures of a small lattice, 27 cells on 2 threads in 8
# chunks of its 9 x-wires
execute_process(COMMAND "${PROGRAM}" 3 --threads 2 --format json
                RESULT_VARIABLE got OUTPUT_VARIABLE json ERROR_VARIABLE stderr)
if(NOT got STREQUAL "0" OR NOT stderr STREQUAL "")
  set(failures "${failures}\n[--format json] exit ${got}, stderr: ${stderr}")
endif()
find_program(PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(PYTHON3 python3)
if(PYTHON3)
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/lattice-report.json" "${json}")
  execute_process(COMMAND "${PYTHON3}" -m json.tool "${CMAKE_CURRENT_BINARY_DIR}/lattice-report.json"
                  RESULT_VARIABLE got OUTPUT_QUIET ERROR_VARIABLE stderr)
  file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/lattice-report.json")
  if(NOT got STREQUAL "0")
    set(failures "${failures}\n[--format json] not valid JSON: ${stderr}\n  ${json}")
  endif()
endif()
set(expected program velmora_lattice version "${VERSION}" side 3 threads 2 chunks 8 wires 27
    wires_refused 3 wires_repeated 1 wires_ill_formed 2 probes 162 crossing_points 81 cells 27
    cells_3_wires 27 "middle_x_wire x" 0 "middle_x_wire y" 2 "middle_x_wire z" 2
    "middle_x_wire cells 2 x" 3 "middle_x_wire cells 2 y" 2)
# --arrays: the same figures and cells, the form named, and as probes the
# pairs that the index offers (each of the 9 x-wires with 3 y- and 3 z-wires)
execute_process(COMMAND "${PROGRAM}" 3 --threads 2 --format json --arrays
                RESULT_VARIABLE got OUTPUT_VARIABLE arrays_json ERROR_VARIABLE stderr)
if(NOT got STREQUAL "0" OR NOT stderr STREQUAL "")
  set(failures "${failures}\n[--format json --arrays] exit ${got}, stderr: ${stderr}")
endif()
string(JSON arrays_cells ERROR_VARIABLE error GET "${arrays_json}" middle_x_wire cells)
string(JSON maps_cells ERROR_VARIABLE error GET "${json}" middle_x_wire cells)
if(NOT arrays_cells STREQUAL maps_cells)
  set(failures "${failures}\n[--format json --arrays] middle_x_wire cells: ${arrays_cells} (want ${maps_cells})")
endif()
set(arrays_expected "${expected}")
list(TRANSFORM arrays_expected REPLACE "^162$" "54")
list(APPEND arrays_expected form arrays)
while(arrays_expected)
  list(POP_FRONT arrays_expected path want)
  string(REPLACE " " ";" path "${path}")
  string(JSON value ERROR_VARIABLE error GET "${arrays_json}" ${path})
  if(error OR NOT value STREQUAL want)
    set(failures "${failures}\n[--format json --arrays] ${path}: '${value}' (want ${want})")
  endif()
endwhile()
while(expected)
  list(POP_FRONT expected path want)
  string(REPLACE " " ";" path "${path}")
  string(JSON value ERROR_VARIABLE error GET "${json}" ${path})
  if(error OR NOT value STREQUAL want)
    set(failures "${failures}\n[--format json] ${path}: '${value}' (want ${want})")
  endif()
endwhile()
string(JSON cells ERROR_VARIABLE error LENGTH "${json}" middle_x_wire cells)
if(error OR NOT cells EQUAL 3)
  set(failures "${failures}\n[--format json] middle_x_wire cells: ${cells} (want 3)")
endif()
foreach(step lay register tile count total)
  string(JSON type ERROR_VARIABLE error TYPE "${json}" seconds ${step})
  if(error OR NOT type STREQUAL "NUMBER")
    set(failures "${failures}\n[--format json] seconds ${step}: ${type} (want NUMBER)")
  endif()
endforeach()

# The progress line on a terminal: one line per phase, the count under a
# label never going back and a label never coming back, with one thread as
# with many (16 chunks of 256 x-wires for 4): the library's phases, those
# of a tiling in one piece for one thread
find_program(SCRIPT script)
if(SCRIPT)
  execute_process(COMMAND "${SCRIPT}" -qec true /dev/null RESULT_VARIABLE terminal
                  OUTPUT_QUIET ERROR_QUIET)
endif()
if(SCRIPT AND terminal STREQUAL "0")
  set(phases_4 "tile;write;maps")
  set(phases_1 "tile;maps")
  foreach(threads 4 1)
    execute_process(COMMAND "${SCRIPT}" -qec "'${PROGRAM}' 16 --threads ${threads} >/dev/null" /dev/null
                    RESULT_VARIABLE got OUTPUT_VARIABLE shown ERROR_VARIABLE stderr)
    # each phase's line closed with its time and a new line, once
    string(REGEX MATCHALL " in [0-9.]+ s\r*\n" closings "${shown}")
    list(LENGTH closings closed)
    string(REPLACE "\r" "\n" shown "${shown}")
    string(REPLACE "\n" ";" shown "${shown}")
    set(phase "")
    set(seen "")
    set(fault "")
    foreach(piece IN LISTS shown)
      if(piece MATCHES "^([a-z, ]+): ([0-9]+)")
        set(label "${CMAKE_MATCH_1}")
        set(done "${CMAKE_MATCH_2}")
        if(NOT label STREQUAL phase)
          if(label IN_LIST seen)
            set(fault "${fault} '${label}' shown again after another phase;")
          endif()
          list(APPEND seen "${label}")
          set(phase "${label}")
          set(last -1)
        elseif(done LESS last)
          set(fault "${fault} '${label}' went back from ${last} to ${done};")
        endif()
        set(last ${done})
      elseif(NOT piece STREQUAL "")
        set(fault "${fault} unexpected '${piece}';")
      endif()
    endforeach()
    list(LENGTH seen phases)
    if(NOT got STREQUAL "0" OR NOT seen STREQUAL phases_${threads} OR NOT closed EQUAL phases
       OR fault)
      set(failures "${failures}\n[progress, 16 --threads ${threads}] exit ${got}, phases '${seen}', ${closed} closed:${fault}\n  ${stderr}")
    endif()
  endforeach()
else()
  message(STATUS "no terminal to be had through script(1): the progress line is not tested")
endif()

if(failures)
  message(FATAL_ERROR "the command line did not answer as it should:${failures}")
endif()
