# Installs the build into a scratch prefix, copies the consumer project beside it and builds and
# runs it against the installed package alone: nothing of the source tree may reach it.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(consumer_source ${WORK_DIR}/consumer-src)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(COPY ${SOURCE_DIR}/ DESTINATION ${consumer_source})
run(${CMAKE_COMMAND} -S ${consumer_source} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# The package that was found is the installed one, and no include path leads into the sources.
file(STRINGS ${WORK_DIR}/build/CMakeCache.txt found REGEX "^quorvex_DIR:")
string(REGEX REPLACE "^quorvex_DIR:[A-Z]+=" "" found "${found}")
cmake_path(IS_PREFIX prefix "${found}" NORMALIZE installed)
if(NOT installed)
  message(FATAL_ERROR "the consumer found quorvex in ${found}, not in ${prefix}")
endif()
file(READ ${WORK_DIR}/build/compile_commands.json commands)
foreach(dir include src platform/base/include platform/hal/include)
  string(FIND "${commands}" "${PROJECT_SOURCE}/${dir}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the consumer was compiled with ${PROJECT_SOURCE}/${dir}:\n${commands}")
  endif()
endforeach()

run(${WORK_DIR}/build/consumer)
message(STATUS "consumer said: ${last_output}")
if(NOT last_output MATCHES "quorvex 1\\.")
  message(FATAL_ERROR "unexpected output: ${last_output}")
endif()
