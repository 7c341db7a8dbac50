# A Debian package of the three programs, their manual pages, the desktop
# entry, the icons, the AppStream metadata and the Intel HEX file type.

set(BRENLOW_MAINTAINER "Brenlow developers <brenlow-dev@lists.brenlow.org>")
set(BRENLOW_HOMEPAGE "https://brenlow.org/")
set(BRENLOW_DEBIAN_REVISION 1)
set(BRENLOW_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/brenlow)
set(BRENLOW_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(BRENLOW_PACKAGE_OUT ${PROJECT_BINARY_DIR}/packaging)

# The copyright file carries the licence's text from LICENSE, so the terms
# live in one place.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _licence)
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" _licence "${_licence}")  # title, copyright line
string(REGEX REPLACE "\n+$" "" _licence "${_licence}")
string(REGEX REPLACE "\n\n" "\n.\n" _licence "${_licence}")
string(REGEX REPLACE "\n" "\n " _licence "${_licence}")
configure_file(${BRENLOW_PACKAGE_DIR}/debian/copyright.in ${BRENLOW_PACKAGE_OUT}/copyright @ONLY)
file(APPEND ${BRENLOW_PACKAGE_OUT}/copyright " ${_licence}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${BRENLOW_PACKAGE_DIR}/debian/copyright.in)

# Compressed at build time with gzip -9n: no name or time stamp in the header,
# so the same tree gives the same package.
set(_docs_gz)
foreach(pair "debian/changelog|changelog.Debian.gz" "../docs/protocol.md|protocol.md.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 _in)
  list(GET pair 1 _out)
  add_custom_command(OUTPUT ${BRENLOW_PACKAGE_OUT}/${_out}
    COMMAND gzip -9nc ${BRENLOW_PACKAGE_DIR}/${_in} > ${BRENLOW_PACKAGE_OUT}/${_out}
    DEPENDS ${BRENLOW_PACKAGE_DIR}/${_in} VERBATIM)
  list(APPEND _docs_gz ${BRENLOW_PACKAGE_OUT}/${_out})
endforeach()

# Manual pages from the programs' own --help (help2man), for the programs this
# tree builds.
find_program(HELP2MAN help2man)
set(_man_pages)
set(_man_name_brenlow "load firmware into a hardware unit over MIDI (dialog)")
set(_man_name_brenlow-cli "check Intel HEX firmware and update a unit over MIDI from a terminal")
set(_man_name_brenlow-unit-emulator "play a hardware unit's firmware loader on virtual MIDI ports")
foreach(prog brenlow brenlow-cli brenlow-unit-emulator)
  if(NOT TARGET ${prog})
    continue()
  endif()
  if(NOT HELP2MAN)
    message(WARNING "help2man not found (scripts/setup.sh installs it): no manual pages, no package")
    break()
  endif()
  add_custom_command(OUTPUT ${BRENLOW_PACKAGE_OUT}/${prog}.1.gz
    COMMAND bash ${BRENLOW_PACKAGE_DIR}/man-page.sh $<TARGET_FILE:${prog}> ${PROJECT_VERSION}
            "${_man_name_${prog}}" ${BRENLOW_PACKAGE_DIR}/man/${prog}.h2m
            ${BRENLOW_PACKAGE_OUT}/${prog}.1.gz
    DEPENDS ${prog} ${BRENLOW_PACKAGE_DIR}/man-page.sh ${BRENLOW_PACKAGE_DIR}/man/${prog}.h2m
    VERBATIM)
  list(APPEND _man_pages ${BRENLOW_PACKAGE_OUT}/${prog}.1.gz)
endforeach()
# Only the plain build is packaged: sanitizer builds skip running their
# programs for the manual pages.
if(BRENLOW_SANITIZE STREQUAL "")
  set(_package_files_all ALL)
endif()
add_custom_target(brenlow_package_files ${_package_files_all} DEPENDS ${_docs_gz} ${_man_pages})

install(FILES ${BRENLOW_PACKAGE_OUT}/copyright ${_docs_gz} DESTINATION ${BRENLOW_DOCDIR})
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET brenlow)
  install(FILES ${PROJECT_SOURCE_DIR}/res/org.brenlow.Brenlow.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${PROJECT_SOURCE_DIR}/res/brenlow-ihex.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME brenlow.xml)
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "brenlow")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Brenlow developers")
set(CPACK_PACKAGE_CONTACT "${BRENLOW_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRENLOW_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BRENLOW_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRENLOW_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware loader for MIDI hardware units")
# Wrapped by hand: the control file keeps the lines as given.
set(CPACK_PACKAGE_DESCRIPTION
"Brenlow checks an Intel HEX firmware file and loads it into a hardware
unit over MIDI, one character per request of the unit.
.
The package holds the dialog (brenlow), a command-line companion for
scripts and build pipelines (brenlow-cli), and a unit emulator that plays
a unit's firmware loader on virtual MIDI ports, for testing a loader
without hardware (brenlow-unit-emulator).")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies come from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The build keeps its debug information; the package does not.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
include(CPack)
