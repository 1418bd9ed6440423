# Fails when
# - a platform source is compiled with the library's own headers (include/) on its include path,
# - a hardware-access source outside the transport backend is compiled with the backend's
#   headers on its include path, or
# - a source of the platform or of the library outside the backend includes a simulator header
#   (a path with "sim/").
set(errors "")

# Whether `path` lies in the folder `dir`.
function(inside path dir result)
  string(FIND "${path}" "${dir}/" at)
  if(at EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(NOT EXISTS ${COMPILE_COMMANDS})
  message(STATUS "no compile commands (${COMPILE_COMMANDS}); the include paths go unchecked")
  return()
endif()
file(READ ${COMPILE_COMMANDS} commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  string(JSON command GET "${commands}" ${i} command)
  string(APPEND command " ")
  inside("${file}" "${SOURCE_DIR}/platform" in_platform)
  inside("${file}" "${SOURCE_DIR}/platform/hal" in_hal)
  inside("${file}" "${BACKEND_DIR}" in_backend)
  if(in_platform)
    string(FIND "${command}" "${SOURCE_DIR}/include " library_headers)
    if(NOT library_headers EQUAL -1)
      list(APPEND errors "${file} is compiled with the library's headers (${SOURCE_DIR}/include)")
    endif()
  endif()
  if(in_hal AND NOT in_backend)
    string(FIND "${command}" "${BACKEND_DIR}/" backend_headers)
    if(NOT backend_headers EQUAL -1)
      list(APPEND errors "${file} is compiled with the transport backend's headers")
    endif()
  endif()
endforeach()

file(GLOB_RECURSE sources ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp
     ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/include/*.h)
foreach(file ${sources})
  inside("${file}" "${BACKEND_DIR}" in_backend)
  if(in_backend)
    continue()
  endif()
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]*sim/")
  if(includes)
    list(APPEND errors "${file} includes the simulator: ${includes}")
  endif()
endforeach()

if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "The platform layer's boundaries are crossed:\n  ${text}")
endif()
message(STATUS "checked ${count} compile commands and the platform's and the library's includes")
