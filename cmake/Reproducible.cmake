# Two builds of the same commit, in two folders and at two times, give the same bytes:
# Quenlow.exe, its .zip and the .deb. Sets QUENLOW_SOURCE_DATE_EPOCH, the one time that
# goes into them: -DQUENLOW_SOURCE_DATE_EPOCH=<seconds> if given (the superbuild passes its
# own down so that both halves agree), else the environment's SOURCE_DATE_EPOCH, else the
# last commit's time, else, in a tree without git, the first release's date.
#
# Must be included before the targets are defined: the flags below are directory-wide.

# 2026-12-18 12:00:00 UTC, the date of the changelog's first entry.
set(_quenlow_fallback_epoch 1797595200)

function(_quenlow_commit_epoch out_epoch)
  set(${out_epoch} "" PARENT_SCOPE)
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    return()
  endif()
  # Only this project's own repository counts, not one that a source tarball was unpacked in.
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel --absolute-git-dir
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    return()
  endif()
  string(REPLACE "\n" ";" out "${out}")
  list(GET out 0 top)
  list(GET out 1 git_dir)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
  if(NOT top STREQUAL source)
    return()
  endif()
  execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    return()
  endif()
  # A new commit or checkout moves HEAD's log; configuring again then takes the new time.
  foreach(moved IN ITEMS "${git_dir}/logs/HEAD" "${git_dir}/HEAD")
    if(EXISTS "${moved}")
      set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${moved}")
      break()
    endif()
  endforeach()
  set(${out_epoch} "${epoch}" PARENT_SCOPE)
endfunction()

if(DEFINED QUENLOW_SOURCE_DATE_EPOCH AND NOT QUENLOW_SOURCE_DATE_EPOCH STREQUAL "")
  set(_quenlow_epoch_from "QUENLOW_SOURCE_DATE_EPOCH")
elseif(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(QUENLOW_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(_quenlow_epoch_from "SOURCE_DATE_EPOCH")
else()
  _quenlow_commit_epoch(QUENLOW_SOURCE_DATE_EPOCH)
  set(_quenlow_epoch_from "the last commit")
  if(QUENLOW_SOURCE_DATE_EPOCH STREQUAL "")
    set(QUENLOW_SOURCE_DATE_EPOCH ${_quenlow_fallback_epoch})
    set(_quenlow_epoch_from "no git history: the first release's date")
  endif()
endif()
if(NOT QUENLOW_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "The build time must be whole seconds since 1970 (${_quenlow_epoch_from}): "
                      "'${QUENLOW_SOURCE_DATE_EPOCH}'")
endif()
message(STATUS "Build time for the executables and packages: ${QUENLOW_SOURCE_DATE_EPOCH} "
               "(from ${_quenlow_epoch_from})")

# Where a file was built is no part of what it is: the sources and the build folder are
# both "." in debugging information and __FILE__ (a debugger finds the sources from the
# top of the tree). The build folder comes last, so that it wins for one inside the
# sources. The ELF build id is a hash over the whole image, debugging information
# included, so this keeps the stripped program in the .deb the same too.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")

# A build-tree RPATH to a library of ours would otherwise hold the build folder, and its
# length decides the size of .dynstr even once the installation has rewritten it.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

if(WIN32)
  # binutils' PE linker writes SOURCE_DATE_EPOCH, when set, as the image's TimeDateStamp
  # (and so into its checksum) in place of the time of the link.
  set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK
               "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUENLOW_SOURCE_DATE_EPOCH}")
endif()
