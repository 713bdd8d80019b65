file(GLOB_RECURSE FILES
  ${ROOT}/src/*.cpp ${ROOT}/src/*.h
  ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h
  ${ROOT}/bench/*.cpp ${ROOT}/bench/*.h
  ${ROOT}/tools/*.cpp ${ROOT}/tools/*.h
  ${ROOT}/fuzz/*.cpp ${ROOT}/fuzz/*.h)
if(NOT FILES)
  return()
endif()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${FILES}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Files differ from .clang-format (run scripts/format.sh):\n${err}")
endif()
