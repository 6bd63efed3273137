# Run by cpack once the files are staged, before it packs them: every
# folder of the package becomes rwxr-xr-x.  cmake creates the folders of an
# installation with mkdir, which the umask of the user who builds restricts
# (drwx------ under umask 077); Debian's policy wants 0755.  Folders alone:
# a package may hold a link whose target is in another package (the
# development package's libkestrove.so), which a change of mode would
# follow.
file(GLOB_RECURSE entries LIST_DIRECTORIES true ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
set(folders ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${entry} AND NOT IS_SYMLINK ${entry})
    list(APPEND folders ${entry})
  endif()
endforeach()
file(CHMOD ${folders} PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
