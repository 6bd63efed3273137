# The library's files, included by cmake/install.cmake (not on Windows): the
# runtime (libkestrove.so.1) and the development files (the header, the
# archive, the link libkestrove.so, pkg-config's and CMake's files and
# kestrove(3)), as two components that cpack makes two Debian packages of.
include(CMakePackageConfigHelpers)

set_target_properties(kestrove_shared PROPERTIES EXPORT_NAME kestrove)
set_target_properties(kestrove_static PROPERTIES EXPORT_NAME kestrove_static)
install(TARGETS kestrove_shared EXPORT kestrove_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS kestrove_static EXPORT kestrove_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/kestrove.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The prefix as seen from the .pc file's folder, so that the files work
# wherever the installation is put (cmake --install --prefix).
file(RELATIVE_PATH kestrove_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestrove.pc.in kestrove.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrove.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

set(kestrove_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kestrove)
install(EXPORT kestrove_targets NAMESPACE kestrove:: FILE kestrove-targets.cmake
  DESTINATION ${kestrove_cmake_dir} COMPONENT development)
write_basic_package_version_file(kestrove-config-version.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kestrove-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kestrove-config-version.cmake
  DESTINATION ${kestrove_cmake_dir} COMPONENT development)

add_custom_command(OUTPUT kestrove.3.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${KESTROVE_LIBRARY_MAN_PAGE} kestrove.3
  COMMAND gzip -9nf kestrove.3
  DEPENDS ${KESTROVE_LIBRARY_MAN_PAGE} VERBATIM)
add_custom_target(kestrove_library_docs ALL DEPENDS kestrove.3.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrove.3.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)

# Each Debian package holds the copyright file and the changelog in a
# folder of its own name; an installation of every component needs them
# once, in share/doc/kestrove/.
foreach(component runtime development)
  if(component STREQUAL runtime)
    set(package libkestrove1)
  else()
    set(package libkestrove-dev)
  endif()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endforeach()
