# Installation and the Debian package: the binary in bin/ and its manual
# page in share/man/man1/.
#
#   cmake --install build --prefix /usr/local
#   cpack --config build/CPackConfig.cmake -G DEB -B build/package
include(GNUInstallDirs)

set(KESTROVE_MAN_PAGE ${PROJECT_SOURCE_DIR}/man/kestrove.1)

install(TARGETS kestrove RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KESTROVE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
  add_test(NAME man_page_groff COMMAND ${CMAKE_COMMAND}
    "-DCOMMAND=${KESTROVE_GROFF};-man;-ww;-z" -DPAGE=${KESTROVE_MAN_PAGE}
    -P ${PROJECT_SOURCE_DIR}/cmake/check-man-page.cmake)
  add_test(NAME man_page_mandoc COMMAND ${CMAKE_COMMAND}
    "-DCOMMAND=${KESTROVE_MANDOC};-Tlint;-W;warning" -DPAGE=${KESTROVE_MAN_PAGE}
    -P ${PROJECT_SOURCE_DIR}/cmake/check-man-page.cmake)
endif()

set(CPACK_PACKAGE_NAME kestrove)
set(CPACK_PACKAGE_VENDOR "kestrove developers")
set(CPACK_PACKAGE_CONTACT "kestrove developers <kestrove@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "shrink Standard MIDI Files by leaving out repeated status bytes")
set(CPACK_PACKAGE_DESCRIPTION
  "kestrove SOURCE DEST rewrites a Standard MIDI File (format 0 or 1) into an
equivalent, smaller one by leaving out every channel status byte that repeats
the status already in force (MIDI running status).  Every other byte is copied
unchanged and each track's length is patched.  The file is validated as it
streams through; the first problem is reported on standard output and in the
exit status.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time dependencies (libc, libstdc++, ...) as dpkg-shlibdeps finds
# them in the binary; a statically linked binary has none.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
