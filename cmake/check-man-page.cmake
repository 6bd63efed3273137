# Renders a manual page and fails on any diagnostic, not only on a failed
# exit status: groff reports warnings on standard error but still exits 0.
#
#   cmake -DCOMMAND="groff;-man;-ww;-z" -DPAGE=man/kestrove.1 -P check-man-page.cmake
if(NOT COMMAND)
  message(FATAL_ERROR "no renderer given")
endif()
list(GET COMMAND 0 program)
if(NOT EXISTS "${program}")
  # Found at configure time, or the bare name that was looked for.
  message(FATAL_ERROR "${program} is not installed; on Debian: apt-get install groff-base mandoc")
endif()
execute_process(COMMAND ${COMMAND} "${PAGE}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "${COMMAND} ${PAGE} exited with ${status}:\n${out}${err}")
endif()
