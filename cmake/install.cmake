# Installation and the two packages made from it.
#
#   cmake --install build --prefix /usr/local
#   cpack --config build-deb/CPackConfig.cmake -G DEB -B build-deb/package
#   cpack --config build-windows/CPackConfig.cmake -G ZIP -B build-windows/package
#
# On Linux: the two programs (kestrove, kestrove-folder) in bin/, their
# manual pages gzipped in share/man/man1/, the license (as a Debian
# copyright file) and the changelog in share/doc/kestrove/; the library:
# include/kestrove.h, lib/libkestrove.a, lib/libkestrove.so.1 (and its
# link libkestrove.so), lib/pkgconfig/kestrove.pc, the CMake package in
# lib/cmake/kestrove/ and kestrove(3) in share/man/man3/.  Three
# components, one Debian package each: programs (kestrove), runtime
# (libkestrove1) and development (libkestrove-dev).  On Windows:
# the two programs, each with its version resource, README.txt,
# LICENSE.txt, the example and the page side by side, the two texts with
# CR LF line ends.
include(GNUInstallDirs)

set(KESTROVE_MAN_PAGE ${PROJECT_SOURCE_DIR}/man/kestrove.1)
set(KESTROVE_FOLDER_MAN_PAGE ${PROJECT_SOURCE_DIR}/man/kestrove-folder.1)
set(KESTROVE_LIBRARY_MAN_PAGE ${PROJECT_SOURCE_DIR}/man/kestrove.3)
set(KESTROVE_MAINTAINER "kestrove developers <kestrove@example.org>" CACHE STRING
  "Maintainer of the Debian package: Name <address>")

# The manual pages' title lines and the changelog's newest entry name the
# version being built.
string(REPLACE "." "\\." kestrove_version "${PROJECT_VERSION}")
foreach(page ${KESTROVE_MAN_PAGE} ${KESTROVE_FOLDER_MAN_PAGE} ${KESTROVE_LIBRARY_MAN_PAGE})
  file(STRINGS ${page} kestrove_first_line LIMIT_COUNT 1)
  if(NOT kestrove_first_line MATCHES "^\\.TH .* \"kestrove ${kestrove_version}\"")
    message(FATAL_ERROR "${page}: the title line '${kestrove_first_line}' "
      "does not name version ${PROJECT_VERSION}")
  endif()
endforeach()
file(STRINGS cmake/debian/changelog.in kestrove_first_line LIMIT_COUNT 1)
if(NOT kestrove_first_line MATCHES "^kestrove \\(${kestrove_version}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in: the newest entry '${kestrove_first_line}' "
    "is not for version ${PROJECT_VERSION}: add one on top")
endif()

# The license's holder and its text, read from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kestrove_license)
if(NOT kestrove_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.+)")
  message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the license text")
endif()
set(KESTROVE_COPYRIGHT "${CMAKE_MATCH_1}")
set(kestrove_license_text "${CMAKE_MATCH_2}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

if(WIN32)
  # The zip for Windows users: the programs, a README.txt written for them,
  # the license, the example and the browser page, side by side.
  install(TARGETS ${kestrove_programs} RUNTIME DESTINATION .)
  include(cmake/windows/resources.cmake)
  include(cmake/windows/readme.cmake)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
    ${PROJECT_SOURCE_DIR}/examples/scale.mid DESTINATION .)
  set(KESTROVE_PAGE "" CACHE FILEPATH
    "The browser page built with emcmake (kestrove.html), for the Windows zip")
  if(KESTROVE_PAGE)
    install(FILES ${KESTROVE_PAGE} DESTINATION . RENAME kestrove.html)
  endif()
else()
  install(TARGETS ${kestrove_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT programs)
  include(cmake/library/install.cmake)

  # Debian's machine-readable copyright file: each line of the license text
  # indented by one space, an empty line written as " .".  Expat is
  # Debian's name for the MIT license.
  string(STRIP "${kestrove_license_text}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " KESTROVE_LICENSE_TEXT " ${text}")
  configure_file(cmake/debian/copyright.in copyright @ONLY)
  configure_file(cmake/debian/changelog.in changelog @ONLY)

  # The manual pages and the changelog gzipped as Debian wants them: best
  # compression, and no file name or time stamp in the header (-n), so that
  # the same sources give the same bytes.
  add_custom_command(OUTPUT kestrove.1.gz kestrove-folder.1.gz changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${KESTROVE_MAN_PAGE} kestrove.1
    COMMAND ${CMAKE_COMMAND} -E copy ${KESTROVE_FOLDER_MAN_PAGE} kestrove-folder.1
    COMMAND gzip -9nf kestrove.1 kestrove-folder.1
    COMMAND gzip -9nkf changelog
    DEPENDS ${KESTROVE_MAN_PAGE} ${KESTROVE_FOLDER_MAN_PAGE} ${CMAKE_CURRENT_BINARY_DIR}/changelog
    VERBATIM)
  add_custom_target(kestrove_docs ALL DEPENDS kestrove.1.gz kestrove-folder.1.gz changelog.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrove.1.gz
    ${CMAKE_CURRENT_BINARY_DIR}/kestrove-folder.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
endif()

if(KESTROVE_TESTS)
  # The page must render without a single warning, under groff's man
  # macros and under mandoc's stricter lint.  A missing renderer fails the
  # test rather than skipping it.
  find_program(KESTROVE_GROFF groff)
  find_program(KESTROVE_MANDOC mandoc)
  if(NOT KESTROVE_GROFF)
    set(KESTROVE_GROFF groff)
  endif()
  if(NOT KESTROVE_MANDOC)
    set(KESTROVE_MANDOC mandoc)
  endif()
  foreach(page ${KESTROVE_MAN_PAGE} ${KESTROVE_FOLDER_MAN_PAGE} ${KESTROVE_LIBRARY_MAN_PAGE})
    get_filename_component(name ${page} NAME)
    add_test(NAME man_page_groff.${name} COMMAND ${CMAKE_COMMAND}
      "-DCOMMAND=${KESTROVE_GROFF};-man;-ww;-z" -DPAGE=${page}
      -P ${PROJECT_SOURCE_DIR}/cmake/check-man-page.cmake)
    add_test(NAME man_page_mandoc.${name} COMMAND ${CMAKE_COMMAND}
      "-DCOMMAND=${KESTROVE_MANDOC};-Tlint;-W;warning" -DPAGE=${page}
      -P ${PROJECT_SOURCE_DIR}/cmake/check-man-page.cmake)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME kestrove)
set(CPACK_PACKAGE_VENDOR "kestrove developers")
set(CPACK_PACKAGE_CONTACT "${KESTROVE_MAINTAINER}")
# The summary, the first line of the programs' package's description.
set(kestrove_summary "shrink Standard MIDI Files by leaving out repeated status bytes")
set(CPACK_PACKAGE_DESCRIPTION
  "kestrove SOURCE DEST rewrites a Standard MIDI File (format 0 or 1) into an
equivalent, smaller one by leaving out every channel status byte that repeats
the status already in force (MIDI running status).  Every other byte is copied
unchanged and each track's length is patched.  The file is validated as it
streams through; the first problem is reported on standard output and in the
exit status.  kestrove-folder converts every MIDI file below a folder the
same way, by several workers side by side, writing each result under a
temporary name until it is complete.")
if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${kestrove_summary}")
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTROVE_MAINTAINER}")
# Three packages, as Debian packages a library: kestrove (the programs),
# libkestrove1 (the shared library, named after its SONAME, with its shlibs
# and symbols files and the trigger that runs ldconfig) and libkestrove-dev
# (what a program is built with).  The programs link the archive, so
# kestrove needs neither.
if(NOT WIN32)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL programs runtime development)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME kestrove)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkestrove1)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkestrove-dev)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkestrove1 (= ${PROJECT_VERSION})")
  # shlibs and symbols written here, not generated by cpack, whose
  # maintainer scripts calling ldconfig are taken out again: the trigger
  # does that.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/libkestrove1/shlibs
    ${PROJECT_SOURCE_DIR}/cmake/debian/libkestrove1/symbols
    ${PROJECT_SOURCE_DIR}/cmake/debian/libkestrove1/triggers)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/without-ldconfig-calls.cmake)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Each description's first line is its package's summary.
  set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "${kestrove_summary}
${CPACK_PACKAGE_DESCRIPTION}")
  set(kestrove_library_text "libkestrove converts a Standard MIDI File as kestrove does, between
memory buffers, between streams the caller provides or on two paths, and
hands back the same bytes, result code and error lines, never printing
them.  It keeps no state and may be called from several threads at once.")
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "shrink Standard MIDI Files - shared library
${kestrove_library_text}
.
This package holds the shared library.")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "shrink Standard MIDI Files - development files
${kestrove_library_text}
.
This package holds the header kestrove.h, the static library, the files
of pkg-config and of CMake's find_package, and the manual page kestrove(3).")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time dependencies (libc, libstdc++, ...) as dpkg-shlibdeps finds
# them in the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The packages' folders are rwxr-xr-x whatever the umask.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-modes.cmake)
include(CPack)
