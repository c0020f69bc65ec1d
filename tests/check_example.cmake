# Regenerates the example song and converts it, as the README's first command
# does, and compares both files with the ones kept in examples/.
include(${CMAKE_CURRENT_LIST_DIR}/same_files.cmake)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${GENERATOR}" TWINKLE.QOR WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE generated)
if(NOT generated EQUAL 0)
  message(FATAL_ERROR "make_twinkle failed: ${generated}")
endif()
execute_process(COMMAND "${QORMML}" TWINKLE WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE converted OUTPUT_QUIET)
if(NOT converted EQUAL 0)
  message(FATAL_ERROR "qormml failed: ${converted}")
endif()
expect_same_files("${WORK}" "${EXAMPLES}" TWINKLE.QOR TWINKLE.MML)
