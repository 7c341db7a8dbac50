# A Debian package of the three programs, the desktop entry and the icons.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "brenlow")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Brenlow developers")
set(CPACK_PACKAGE_CONTACT "Brenlow developers <brenlow@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware loader for MIDI hardware units")
set(CPACK_PACKAGE_DESCRIPTION
    "Checks an Intel HEX firmware file and loads it into a hardware unit over MIDI, one character per request of the unit. Includes a dialog, a command-line companion and a unit emulator.")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies come from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
include(CPack)
