# `cmake --install` and `cpack -G DEB`: the programs, the desktop entry and icon, the
# translations (installed by src/app/windows), the README and a systemd user unit.
# Installing and packaging take what the build made: without this, cpack would first build every
# test and benchmark.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS tapdeck tapdeck-remote RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tapdeck.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/src/app/windows/resources/icons/tapdeck.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The unit names the program where this installation puts it, known only at install time
# (`--prefix`, or /usr for the package).
install(CODE "
  set(TAPDECK_INSTALLED_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tapdeck\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/tapdeck.service\"
    \"${PROJECT_BINARY_DIR}/packaging/tapdeck.service\" @ONLY)
  # lib/systemd/user under any prefix, never a multiarch folder: where systemd looks.
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/packaging/tapdeck.service\")
")

set(CPACK_PACKAGE_NAME tapdeck)
set(CPACK_PACKAGE_VENDOR "Tapdeck")
set(CPACK_PACKAGE_CONTACT "Tapdeck developers <tapdeck@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host that lets a paired phone control this computer")
set(CPACK_PACKAGE_DESCRIPTION "Tapdeck turns this computer into something a paired phone on \
the same network can drive: trackpad, keyboard, media remote, app launcher and power switch, \
with the screen streamed back as H.264 video.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package carries no debugging information; the build tree keeps it.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The dependencies are read from the libraries the programs actually link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Plugins are loaded, not linked, so no link names them: the SVG icon engine draws the bundled
# icons. The service's publication needs the Avahi daemon.
if(TAPDECK_HAVE_WINDOWS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
include(CPack)
