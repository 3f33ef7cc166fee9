# SPDX-License-Identifier: MIT
# Only members of Velmora's own classes, its stream operators and its free functions are exported,
# and the SONAME carries
# the major version.
execute_process(COMMAND "${NM}" -DC --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" symbols "${symbols}")
set(leaked "")
foreach(line IN LISTS symbols)
  # "<address> <type> <name>"; a name with a return type in front is a
  # template instantiated from elsewhere, such as the standard library.
  string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" name "${line}")
  if(name STREQUAL "" OR name MATCHES "^Velmora::[A-Za-z0-9_]+::[^ (]+(\\(|$)"
     OR name MATCHES "^Velmora::operator<<\\("
     OR name MATCHES "^Velmora::(tileArrays|tileCells|tileArraysInChunks|tileInChunks|joinArrays|checkArrays|countPart|numberParts|writePart|concatenateParts)\\("
     OR name MATCHES "^(typeinfo|vtable|VTT) (for|name for) Velmora::")
    continue()
  endif()
  string(APPEND leaked "\n  ${name}")
endforeach()
if(leaked)
  message(FATAL_ERROR "symbols outside Velmora:: in the dynamic symbol table:${leaked}")
endif()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(NOT dynamic MATCHES "SONAME[^\n]*\\[libvelmora\\.so\\.${SOVERSION}\\]")
  message(FATAL_ERROR "SONAME is not libvelmora.so.${SOVERSION}:\n${dynamic}")
endif()
