# Run by cpack between the installation into its staging folder and the packing
# (CPACK_PRE_BUILD_SCRIPTS).

# CPack's DEB and ZIP generators give every member, and the .deb's compressed parts
# their headers, SOURCE_DATE_EPOCH as their time when it is set, in place of the time of
# packing. Set only now, once the installation is done: that first brings the build up to
# date, which may configure it again, and there the variable would stand for the user's own.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_QUENLOW_SOURCE_DATE_EPOCH}")

# install() gives the files it copies their modes, but makes the folders above them with
# the packer's umask, and CMake 3.25 does so even with
# CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS; Debian wants 0755 for every folder.
file(GLOB_RECURSE _entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(_folders "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
foreach(entry IN LISTS _entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    list(APPEND _folders "${entry}")
  endif()
endforeach()
file(CHMOD ${_folders} DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
