# Install rules and the Debian package.
#
#   cmake --install BUILD [--prefix /usr]    bin/kesp, share/man/man1/kesp.1.gz
#   (cd BUILD && cpack -G DEB)               kesp_<version>_<arch>.deb
#
# The manual page is installed compressed with gzip -9n, as Debian policy
# asks: -n leaves the name and time stamp out, so the package is the same
# from one build to the next. Where gzip is missing it is installed as is.

include(GNUInstallDirs)

install(TARGETS kesp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(UNIX)
  set(KESP_MAN_SOURCE ${PROJECT_SOURCE_DIR}/docs/kesp.1)
  find_program(KESP_GZIP gzip)
  if(KESP_GZIP)
    set(KESP_MAN_PAGE ${PROJECT_BINARY_DIR}/kesp.1.gz)
    add_custom_command(
      OUTPUT ${KESP_MAN_PAGE}
      COMMAND ${KESP_GZIP} -9nc ${KESP_MAN_SOURCE} > ${KESP_MAN_PAGE}
      DEPENDS ${KESP_MAN_SOURCE}
      COMMENT "Compressing the manual page"
      VERBATIM)
  else()
    set(KESP_MAN_PAGE ${KESP_MAN_SOURCE})
  endif()
  add_custom_target(kesp_man_page ALL DEPENDS ${KESP_MAN_PAGE})
  install(FILES ${KESP_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME kesp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KESP developers")
set(CPACK_PACKAGE_CONTACT "KESP developers <kesp@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "countdown hold for scripts and the console")
# Debian shows the lines of the long description as they stand, so they are
# kept under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "kesp waits for a given time, hours:minutes:seconds or a number of\n\
seconds, while it shows a countdown on the full screen or on one line.\n\
Escape cuts the wait short, and the exit status tells a script whether\n\
the whole time elapsed. An optional weekday limits the wait to that\n\
day, and a one-line log in the working directory asks before a second\n\
run on the same day.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KESP developers <kesp@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
endif()

include(CPack)
