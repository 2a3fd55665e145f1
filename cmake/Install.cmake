# Install rules:
#
#   cmake --install BUILD [--prefix /usr]    bin/kesp, share/man/man1/kesp.1.gz
#
# The Debian package is built from debian/ with debhelper, which runs these
# same rules; its metadata lives there alone.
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
