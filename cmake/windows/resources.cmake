# The Windows resources linked into each program: a version resource
# (Properties > Details in Explorer) made from the project's version and
# LICENSE's copyright line (its holder, after the year, is the company), and
# the manifest cmake/windows/kestrove.manifest.
# cmake/windows/version.rc.in, filled in once per program, is compiled by
# the toolchain's resource compiler (mingw-w64's windres).
#
# Needs KESTROVE_COPYRIGHT (cmake/install.cmake reads it from LICENSE) and
# the list of programs, kestrove_programs.
enable_language(RC)

set(kestrove_description_kestrove "Makes a Standard MIDI File smaller")
set(kestrove_description_kestrove-folder "Makes every MIDI file in a folder smaller")

# A double quote inside a resource string is written twice.
string(REPLACE "\"" "\"\"" KESTROVE_RC_COPYRIGHT "Copyright (c) ${KESTROVE_COPYRIGHT}")
string(REGEX REPLACE "^[0-9, -]+ " "" KESTROVE_RC_COMPANY "${KESTROVE_COPYRIGHT}")
string(REPLACE "\"" "\"\"" KESTROVE_RC_COMPANY "${KESTROVE_RC_COMPANY}")
set(KESTROVE_RC_MANIFEST ${PROJECT_SOURCE_DIR}/cmake/windows/kestrove.manifest)
foreach(program IN LISTS kestrove_programs)
  if(NOT DEFINED kestrove_description_${program})
    message(FATAL_ERROR "cmake/windows/resources.cmake: no description for ${program}")
  endif()
  set(KESTROVE_RC_PROGRAM ${program})
  set(KESTROVE_RC_DESCRIPTION "${kestrove_description_${program}}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in ${rc} @ONLY)
  # windres reads the manifest itself, unseen by the build's dependencies.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${KESTROVE_RC_MANIFEST})
  target_sources(${program} PRIVATE ${rc})
endforeach()
