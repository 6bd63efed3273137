# Runs one end-to-end case against `true`, a tool that prints and writes
# nothing, so that the case fails; its scratch directory must then be kept,
# hold the case's SOURCE, and be named in the output.  Removes it after.
#
#   cmake -DTESTS=build/tests/tool_tests -DFILTER=suite.case -P scratch_kept.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E env KESTROVE_TOOL=true KESTROVE_WRAPPER=
  ${TESTS} --gtest_filter=${FILTER}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "the case passed against `true`:\n${out}")
endif()
if(NOT out MATCHES "kept scratch directory of failed test [^\n]*: ([^\n]+)")
  message(FATAL_ERROR "no scratch directory named in the failure:\n${out}")
endif()
set(dir "${CMAKE_MATCH_1}")
if(NOT EXISTS "${dir}/in.mid")
  message(FATAL_ERROR "the failed case's scratch directory ${dir} is gone or empty:\n${out}")
endif()
file(REMOVE_RECURSE "${dir}")
