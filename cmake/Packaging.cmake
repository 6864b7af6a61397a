# The Debian package: `cpack -G DEB` in a build configured with the prefix /usr
# (scripts/package.sh does both). Dependencies come from dpkg-shlibdeps' scan of the
# program; only what the program starts as a child process is named by hand.
set(LV_PACKAGE_NAME lanternvale-platformer)
set(LV_MAINTAINER "Lanternvale developers <developers@lanternvale.org>")

# What Debian policy wants in every package's doc folder; a version without a Debian
# revision makes this a native package, whose changelog is changelog.gz.
set(LV_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${LV_PACKAGE_NAME})
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
find_program(LV_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
    COMMAND ${LV_GZIP} -9 -n -f -k ${PROJECT_BINARY_DIR}/debian/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
    COMMENT "Compressing the Debian changelog")
add_custom_target(lv_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
configure_file(${PROJECT_SOURCE_DIR}/data/lanternvale-platformer.1 ${PROJECT_BINARY_DIR}/debian/lanternvale-platformer.1 @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/lanternvale-platformer.1.gz
    COMMAND ${LV_GZIP} -9 -n -f -k ${PROJECT_BINARY_DIR}/debian/lanternvale-platformer.1
    DEPENDS ${PROJECT_BINARY_DIR}/debian/lanternvale-platformer.1
    COMMENT "Compressing the manual page")
add_custom_target(lv_manual_page ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/lanternvale-platformer.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/debian/lanternvale-platformer.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${LV_PACKAGE_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${LV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lanternvale")
set(CPACK_PACKAGE_CONTACT ${LV_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher that installs and plays the game Tether!")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # name_version_arch.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LV_MAINTAINER})
# Not "games": Debian keeps that for packages with programs in /usr/games, and the
# launcher lives in /usr/bin where the desktop entry and scripts expect it.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/lanternvale/lanternvale-platformer")
# The long description; CPack starts each of its lines with the one space that
# Debian's control format wants, so the lines here start without one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lanternvale Platformer installs and starts the open-source Godot 3 game
Tether! with one button. Play downloads the game's source and the Godot
3.5.3 engine, checks the engine against its published SHA-512 checksums,
runs the engine's one-time asset import and starts the game. Every later
press of Play starts the game at once.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# unzip unpacks the downloads; it is run, not linked, so the scan cannot see it.
# libcrypto (libssl3) is opened at the first checksum, not linked: the same.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unzip, libssl3")
# xdg-open opens the save folder and the file manager; Qt's Wayland plugin lets the
# window run natively on a Wayland desktop (without it, Qt falls back to Xwayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-wayland")

include(CPack)
