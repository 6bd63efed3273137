# The two texts of the Windows zip, README.txt and LICENSE.txt, in the build
# folder, with CR LF line ends as Notepad and every Windows editor expect.
# The sources have LF (or CR LF, in a checkout made on Windows).
#
# README.txt is cmake/windows/README.txt with the version filled in, and
# with the table of kestrove's exit codes taken from README.md's, so that
# the two say the same: its codes with an ASCII minus, its meanings in plain
# text, wrapped to fit a console.

# One row of the table: the code right-aligned in 7 columns, then its
# meaning, wrapped at 76 columns under itself.
function(kestrove_exit_code_row out code meaning)
  string(LENGTH "${code}" length)
  math(EXPR pad "7 - ${length}")
  string(REPEAT " " ${pad} line)
  string(APPEND line "${code} ")
  set(text "")
  string(REPLACE " " ";" words "${meaning}")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 76)
      string(APPEND text "${line}\n")
      set(line "        ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  set(${out} "${text}${line}" PARENT_SCOPE)
endfunction()

file(STRINGS ${PROJECT_SOURCE_DIR}/README.md rows ENCODING UTF-8 REGEX "^\\| (−)?[0-9]+ \\| [0-9]+ \\| .+ \\|$")
if(NOT rows)
  message(FATAL_ERROR "README.md: no table of exit codes ('| −1 | 255 | ... |')")
endif()
set(KESTROVE_EXIT_CODES "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\| ((−)?[0-9]+) \\| [0-9]+ \\| (.+) \\|$" "\\1;\\3" fields "${row}")
  list(GET fields 0 code)
  list(GET fields 1 meaning)
  string(REPLACE "−" "-" code "${code}")
  string(REPLACE "–" "-" meaning "${meaning}")
  string(REPLACE "`" "" meaning "${meaning}")
  kestrove_exit_code_row(row "${code}" "${meaning}")
  string(APPEND KESTROVE_EXIT_CODES "${row}\n")
endforeach()
string(REGEX REPLACE "\n$" "" KESTROVE_EXIT_CODES "${KESTROVE_EXIT_CODES}")

file(READ ${PROJECT_SOURCE_DIR}/cmake/windows/README.txt readme)
string(CONFIGURE "${readme}" readme @ONLY)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
foreach(text readme license)
  string(REPLACE "\r\n" "\n" ${text} "${${text}}")
  string(REPLACE "\n" "\r\n" ${text} "${${text}}")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/README.txt "${readme}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt "${license}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/cmake/windows/README.txt ${PROJECT_SOURCE_DIR}/README.md)
