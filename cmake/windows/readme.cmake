# The two texts of the Windows zip, README.txt and LICENSE.txt, in the build
# folder, with CR LF line ends as Notepad and every Windows editor expect.
# The sources have LF (or CR LF, in a checkout made on Windows).
#
# README.txt is cmake/windows/README.txt with the version filled in.  Its
# table of kestrove's exit codes is written out there as plain text; the
# test results_test.documented_meanings holds it to smf/results.hpp.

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
  ${PROJECT_SOURCE_DIR}/cmake/windows/README.txt)
