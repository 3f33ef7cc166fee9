# SPDX-License-Identifier: MIT
# The dynamic symbol table holds Velmora's public API and nothing else, and
# the SONAME carries the major version. What is public is read from the
# headers (HEADERS, the directory of Velmora/*.h), where VELMORA_EXPORT marks
# it: every free function declared so is exported, once per declaration
# (overload), and every class marked so has members exported; every
# exported symbol lies in the namespace Velmora, outside its internal
# namespaces, or is the type information or virtual table of a class there.
execute_process(COMMAND "${NM}" -DC --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" symbols "${symbols}")
set(names "")
set(leaked "")
foreach(line IN LISTS symbols)
  # "<address> <type> <name>"
  string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" name "${line}")
  if(name STREQUAL "")
    continue()
  endif()
  list(APPEND names "${name}")
  # A name with a return type in front (a space before its parameters) is
  # a template instantiated from elsewhere, such as the standard library.
  if(name MATCHES "^Velmora::(tiling_internal|python|\\(anonymous namespace\\))::")
  elseif(name MATCHES "^Velmora::([^ (]+|[^ (]*operator [^(]+)(\\(|$)"
         OR name MATCHES "^(typeinfo|typeinfo name|vtable|VTT) for Velmora::[^ ]+$")
    continue()
  endif()
  string(APPEND leaked "\n  ${name}")
endforeach()
if(leaked)
  message(FATAL_ERROR "symbols outside Velmora's API in the dynamic symbol table:${leaked}")
endif()

# The public API, from the headers.
file(GLOB headers "${HEADERS}/*.h")
set(missing "")
set(functions "")
set(declared 0)
foreach(header IN LISTS headers)
  file(READ "${header}" text)
  # Free functions: "VELMORA_EXPORT <type> <name>(", one per overload.
  string(REGEX MATCHALL "VELMORA_EXPORT [^;({}]*[ &*](operator[^ (]+|[A-Za-z_][A-Za-z0-9_]*)\\("
         declarations "${text}")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE ".*[ &*](operator[^ (]+|[A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" function
           "${declaration}")
    string(MAKE_C_IDENTIFIER "want_${function}" want)
    if(NOT DEFINED ${want})
      set(${want} 0)
    endif()
    math(EXPR ${want} "${${want}} + 1")
    list(APPEND functions "${function}")
    math(EXPR declared "${declared} + 1")
  endforeach()
  # Classes: "class VELMORA_EXPORT <name>" has members in the table.
  string(REGEX MATCHALL "(class|struct) VELMORA_EXPORT [A-Za-z_][A-Za-z0-9_]*" classes "${text}")
  foreach(declaration IN LISTS classes)
    string(REGEX REPLACE ".* " "" class "${declaration}")
    math(EXPR declared "${declared} + 1")
    set(found OFF)
    foreach(name IN LISTS names)
      if(name MATCHES "^Velmora::${class}::")
        set(found ON)
        break()
      endif()
    endforeach()
    if(NOT found)
      string(APPEND missing "\n  Velmora::${class}: no member exported")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES functions)
foreach(function IN LISTS functions)
  string(MAKE_C_IDENTIFIER "want_${function}" want)
  string(REGEX REPLACE "([][+*.^$()|?\\])" "\\\\\\1" pattern "Velmora::${function}(")
  set(have 0)
  foreach(name IN LISTS names)
    if(name MATCHES "^${pattern}")
      math(EXPR have "${have} + 1")
    endif()
  endforeach()
  if(NOT have EQUAL ${want})
    string(APPEND missing "\n  Velmora::${function}: ${${want}} declared, ${have} exported")
  endif()
endforeach()
if(declared EQUAL 0)
  message(FATAL_ERROR "no VELMORA_EXPORT declaration found under ${HEADERS}")
endif()
if(missing)
  message(FATAL_ERROR "the public API is not exported as the headers declare it:${missing}")
endif()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(NOT dynamic MATCHES "SONAME[^\n]*\\[libvelmora\\.so\\.${SOVERSION}\\]")
  message(FATAL_ERROR "SONAME is not libvelmora.so.${SOVERSION}:\n${dynamic}")
endif()
