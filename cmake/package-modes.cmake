# Run by cpack once the files are staged, before it packs them: every
# folder of the package becomes rwxr-xr-x.  cmake creates the folders of an
# installation with mkdir, which the umask of the user who builds restricts
# (drwx------ under umask 077); Debian's policy wants 0755.
file(CHMOD_RECURSE ${CPACK_TEMPORARY_INSTALL_DIRECTORY} DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
