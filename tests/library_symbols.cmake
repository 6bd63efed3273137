# Compares three lists, which must be one: the dynamic symbols that the
# shared library defines (nm -D), the functions include/kestrove.h declares
# for this platform (KESTROVE_API, outside #ifdef _WIN32), and the functions
# kestrove(3) names in its SYNOPSIS.
#
#   cmake -DLIBRARY=libkestrove.so -DHEADER=kestrove.h -DPAGE=kestrove.3 -P library_symbols.cmake
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  RESULT_VARIABLE status OUTPUT_VARIABLE nm_output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm -D ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${nm_output}")
set(exported)
foreach(line IN LISTS lines)
  # "ADDRESS T name@@KESTROVE_1", and the version node itself, "A KESTROVE_1".
  if(line MATCHES " A KESTROVE_1$")
    continue()
  endif()
  if(NOT line MATCHES " [A-Za-z] ([A-Za-z0-9_]+)@@KESTROVE_1$")
    message(FATAL_ERROR "${LIBRARY} exports a symbol outside the API or of another version: ${line}")
  endif()
  list(APPEND exported ${CMAKE_MATCH_1})
endforeach()

# The names of the functions called in text: "kestrove_NAME(" after a space
# or a star.
function(called_names text result)
  string(REGEX MATCHALL "[ *]kestrove_[a-z_]+\\(" calls "${text}")
  set(names)
  foreach(call IN LISTS calls)
    string(REGEX MATCH "kestrove_[a-z_]+" name "${call}")
    list(APPEND names ${name})
  endforeach()
  set(${result} ${names} PARENT_SCOPE)
endfunction()

file(READ ${HEADER} header)
string(REGEX REPLACE "#ifdef _WIN32\n[^#]*#endif" "" header "${header}")
string(REGEX MATCHALL "KESTROVE_API [^(;]*\\(" declarations "${header}")
called_names("${declarations}" declared)

file(READ ${PAGE} page)
string(REGEX MATCH "\\.SH SYNOPSIS(.*)\\.SH DESCRIPTION" synopsis "${page}")
called_names("${synopsis}" documented)

foreach(list exported declared documented)
  list(SORT ${list})
  list(REMOVE_DUPLICATES ${list})
endforeach()
if(NOT exported STREQUAL declared OR NOT exported STREQUAL documented)
  message(FATAL_ERROR "the API differs:\n  exported by ${LIBRARY}: ${exported}\n"
    "  declared by ${HEADER}: ${declared}\n  in the SYNOPSIS of ${PAGE}: ${documented}")
endif()
message(STATUS "exported, declared and documented: ${exported}")
