# Installation and packages.
#
# Linux: `cmake --install` puts the program in bin/, its desktop entry, AppStream
# metainfo, icons and manual page in share/, and the licence, the picture's attribution,
# the Debian copyright file and the changelog in share/doc/quenlow; CPack makes a .deb of that.
# Windows (the cross-build, where WIN32 is true): Quenlow.exe and its licence notes
# only, and CPack makes a .zip of them. The Linux build's target package_windows
# runs that CPack in the cross-build's tree.
set(QUENLOW_PACKAGE_CONTACT "Robin Example <robin@example.org>")
set(QUENLOW_HOMEPAGE "https://www.example.org/quenlow")

set(CPACK_PACKAGE_VENDOR "Quenlow Developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QUENLOW_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QUENLOW_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture window that opens from nothing at the centre of the screen")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/COPYING")
# Only what is installed goes into a package: no source package from this tree.
set(CPACK_SOURCE_GENERATOR "")
# Two packings of the same build give the same bytes: every time in a package is the
# build's (Reproducible.cmake), and the folders' modes are fixed once installed
# (CPackPreBuild.cmake), the members' order and headers once packed (CPackPostBuild.cmake).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CPACK_QUENLOW_SOURCE_DATE_EPOCH "${QUENLOW_SOURCE_DATE_EPOCH}")
set(CPACK_QUENLOW_MODULE_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/CPackPreBuild.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/CPackPostBuild.cmake")
set(CPACK_QUENLOW_PYTHON "${Python3_EXECUTABLE}")

if(WIN32)
  if(TARGET quenlow)
    install(TARGETS quenlow RUNTIME DESTINATION .)
  endif()
  # Windows opens .txt files with a double click; the names say what they hold.
  install(FILES "${PROJECT_SOURCE_DIR}/COPYING" DESTINATION . RENAME COPYING.txt)
  install(FILES "${PROJECT_SOURCE_DIR}/resources/windows/README.txt" DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Quenlow)
  set(CPACK_PACKAGE_FILE_NAME "Quenlow-${PROJECT_VERSION}-win32")
  # Unpacked, the files sit in a folder of their own rather than among the user's.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
set(QUENLOW_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/quenlow")
set(_pkg_dir "${PROJECT_SOURCE_DIR}/resources/linux")
set(_pkg_out "${CMAKE_BINARY_DIR}/packaging")

if(TARGET quenlow)
  install(TARGETS quenlow RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
install(FILES "${_pkg_dir}/quenlow.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
# What a software centre lists the program by: its AppStream component, which names the
# desktop entry above as what it launches.
install(FILES "${_pkg_dir}/org.example.quenlow.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The icons come from the same generator, and so the same glyph, as Quenlow.exe's.
set(_icons_script "${PROJECT_SOURCE_DIR}/resources/icons/make_icons.py")
set(_icons_dir "${_pkg_out}/icons")
set(_icon_sizes 16 32 48)
set(_icons "${_icons_dir}/quenlow.svg")
foreach(size IN LISTS _icon_sizes)
  list(APPEND _icons "${_icons_dir}/quenlow-${size}.png")
endforeach()
add_custom_command(
  OUTPUT ${_icons}
  COMMAND Python3::Interpreter "${_icons_script}" --out "${_icons_dir}"
  DEPENDS "${_icons_script}"
  COMMENT "Drawing the Linux icons"
  VERBATIM)

# Debian wants the manual page and a native package's changelog compressed at the
# highest level, without a name or time stamp in the header (-n), so that two builds
# give the same bytes.
find_program(QUENLOW_GZIP gzip REQUIRED)
configure_file("${_pkg_dir}/quenlow.1.in" "${_pkg_out}/quenlow.1" @ONLY)
configure_file("${_pkg_dir}/changelog" "${_pkg_out}/changelog" COPYONLY)
set(_compressed "${_pkg_out}/quenlow.1.gz" "${_pkg_out}/changelog.gz")
add_custom_command(
  OUTPUT ${_compressed}
  COMMAND "${QUENLOW_GZIP}" -9nkf "${_pkg_out}/quenlow.1" "${_pkg_out}/changelog"
  DEPENDS "${_pkg_out}/quenlow.1" "${_pkg_out}/changelog"
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(quenlow_install_files ALL DEPENDS ${_icons} ${_compressed})

foreach(size IN LISTS _icon_sizes)
  install(FILES "${_icons_dir}/quenlow-${size}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" RENAME quenlow.png)
endforeach()
install(FILES "${_icons_dir}/quenlow.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${_pkg_out}/quenlow.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

install(FILES "${_pkg_dir}/copyright" "${_pkg_out}/changelog.gz" DESTINATION "${QUENLOW_INSTALL_DOCDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/COPYING" DESTINATION "${QUENLOW_INSTALL_DOCDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/resources/README.md" DESTINATION "${QUENLOW_INSTALL_DOCDIR}"
        RENAME README.picture.md)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenlow)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quenlow shows a photograph in a window without frame, title bar or task-bar
entry. The window opens from nothing at the centre of the screen and grows
about that centre, one step every 10 ms for 85 steps, to 680 x 453 pixels.
A click shows who made it; a press of the right mouse button asks whether to
exit, and Yes says goodbye and ends the program.")
# The run-time dependencies are read from the libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own catalogues, which the boxes' buttons speak the desktop's language through;
# without them they are English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian ships binaries without their debugging information.
set(CPACK_STRIP_FILES ON)
include(CPack)

# The .zip of Quenlow.exe is made in the cross-build's own tree, from what its
# Packaging.cmake installs there.
if(TARGET quenlow_windows)
  set(QUENLOW_PACKAGES_DIR "${CMAKE_BINARY_DIR}/packages")
  add_custom_target(package_windows
    COMMAND "${CMAKE_CPACK_COMMAND}" --config "${CMAKE_BINARY_DIR}/windows/CPackConfig.cmake"
            -B "${QUENLOW_PACKAGES_DIR}"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/windows"
    COMMENT "Packing Quenlow.exe and its licence notes into a .zip"
    VERBATIM)
  add_dependencies(package_windows quenlow_windows)
endif()

if(QUENLOW_TESTS AND NOT CMAKE_CROSSCOMPILING AND EXISTS "${PROJECT_SOURCE_DIR}/tests/package/CMakeLists.txt")
  add_subdirectory(tests/package)
endif()
