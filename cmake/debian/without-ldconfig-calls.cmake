# Run by cpack once the packages are made: takes out of libkestrove1 the
# postinst and postrm that cpack writes for any package with a shared
# library in /usr/lib, which call ldconfig themselves.  The package's
# trigger (cmake/debian/libkestrove1/triggers) has dpkg run ldconfig once
# for all packages instead, as Debian wants.  The files are unpacked and
# packed again with the modes the package gave them (an unpacking under
# another umask changes them) and root as owner; times come from the files
# as cpack packed them and from SOURCE_DATE_EPOCH.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "^libkestrove1_.*\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  # The two folders that changed get back the time they were packed with.
  execute_process(COMMAND touch -r ${tree}/DEBIAN/control ${tree}/DEBIAN
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND touch -r ${tree}/usr ${tree} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find ${tree} -type d -exec chmod 0755 {} +
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find ${tree} -type f -exec chmod 0644 {} +
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
