# Fails when a desktop tool holds a copy of the units or the frame pipeline:
# every global symbol of namespace halvo that the objects of api/ and scene/
# define (listed, one object a line, in OBJECTS_FILE) must be undefined in
# each of BINARIES (paths separated by |), which reach the units through the
# workbench library.
# cmake -DNM=nm -DOBJECTS_FILE=... -DBINARIES='a|b' -P no_unit_copy.cmake

# The mangled names of the strong symbols of namespace halvo that `file`
# defines, outside anonymous namespaces.
function(halvo_symbols file out)
  execute_process(COMMAND ${NM} --defined-only ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(names "")
  foreach(line ${lines})
    if(line MATCHES "^[0-9a-fA-F]* [TtDdBbRr] (_ZN[KVL]*5halvo[^ ]*)$")
      set(name ${CMAKE_MATCH_1})
      if(NOT name MATCHES "_GLOBAL__N")
        list(APPEND names ${name})
      endif()
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

file(STRINGS ${OBJECTS_FILE} objects)
set(unit_symbols "")
foreach(object ${objects})
  halvo_symbols(${object} names)
  list(APPEND unit_symbols ${names})
endforeach()
list(REMOVE_DUPLICATES unit_symbols)
list(LENGTH unit_symbols count)
if(count LESS 50)
  message(FATAL_ERROR "only ${count} symbols found in the unit objects: the object list is wrong")
endif()

string(REPLACE "|" ";" binaries "${BINARIES}")
foreach(binary ${binaries})
  halvo_symbols(${binary} defined)
  set(found "")
  foreach(name ${defined})
    list(FIND unit_symbols ${name} at)
    if(NOT at EQUAL -1)
      list(APPEND found ${name})
    endif()
  endforeach()
  list(LENGTH found n)
  if(n GREATER 0)
    list(SUBLIST found 0 5 some)
    message(SEND_ERROR "${binary} defines ${n} symbols of the units or the pipeline, e.g. ${some}")
  else()
    message(STATUS "${binary}: none of the ${count} symbols of the units and the pipeline")
  endif()
endforeach()
