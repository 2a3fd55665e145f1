# Install rules:
#
#   cmake --install BUILD [--prefix /usr]    bin/kesp, share/man/man1/kesp.1.gz,
#                                            and the shells' completion files
#
# The completion files go where each shell looks for those of packages:
#   KESP_BASH_COMPLETION_DIR  share/bash-completion/completions (kesp)
#   KESP_ZSH_COMPLETION_DIR   share/zsh/site-functions (_kesp), or
#                             share/zsh/vendor-completions where zsh searches
#                             that one and not the other (Debian's, /usr)
#   KESP_FISH_COMPLETION_DIR  share/fish/vendor_completions.d (kesp.fish)
# Relative ones lie under the prefix; an empty one installs nothing, for a
# package whose own tools install that file.
#
# zsh searches the directories of its fpath, fixed when it was built: with
# the relative default kept, the one that zsh, found at configure time,
# searches under the prefix is chosen at install time.
#
# fish (3.6) searches <prefix>/share/fish/vendor_completions.d only for the
# prefixes named in XDG_DATA_DIRS, which a console or ssh login leaves
# unset; its own vendor directory, which its pkg-config file names, it
# always searches. So an installation to /usr/local, the default, puts
# kesp.fish in fish's own vendor directory when the relative default is
# kept and fish was found at configure time; every other prefix keeps it
# under the prefix (~/.local/share/fish is searched too).
#
# The Debian package is built from debian/ with debhelper, which runs these
# same rules; its metadata lives there alone.
#
# The manual page is installed compressed with gzip -9n, as Debian policy
# asks: -n leaves the name and time stamp out, so the package is the same
# from one build to the next. Where gzip is missing it is installed as is.

include(GNUInstallDirs)

install(TARGETS kesp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page names the build's version in its footer, for that is the
# version the banner never shows: build/kesp.1 is docs/kesp.1 with its .TH
# line filled in. A release keeps the date of docs/kesp.1; any other build
# leaves the date out, since its version holds the commit's time and man
# centres the date over the end of so long a version at 80 columns.
set(KESP_MAN_SOURCE ${PROJECT_BINARY_DIR}/kesp.1)
file(READ ${PROJECT_SOURCE_DIR}/docs/kesp.1 _kesp_man)
if(NOT _kesp_man MATCHES "\n\\.TH KESP 1 ([0-9-]+) \"kesp [^\"]*\"")
  message(FATAL_ERROR "docs/kesp.1 has no line .TH KESP 1 DATE \"kesp VERSION\"")
endif()
set(_kesp_man_date ${CMAKE_MATCH_1})
if(KESP_VERSION MATCHES "[+~]")
  set(_kesp_man_date "\"\"")
endif()
string(REGEX REPLACE "\n\\.TH KESP 1 [0-9-]+ \"kesp [^\"]*\""
       "\n.TH KESP 1 ${_kesp_man_date} \"kesp ${KESP_VERSION}\"" _kesp_man "${_kesp_man}")
# Written only when it changes, so that a new configure rebuilds nothing.
file(WRITE ${PROJECT_BINARY_DIR}/kesp.1.new "${_kesp_man}")
configure_file(${PROJECT_BINARY_DIR}/kesp.1.new ${KESP_MAN_SOURCE} COPYONLY)
file(REMOVE ${PROJECT_BINARY_DIR}/kesp.1.new)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/kesp.1)
unset(_kesp_man)
unset(_kesp_man_date)

if(UNIX)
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

if(UNIX)
  set(KESP_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
      CACHE STRING "Where bash's completion file for kesp is installed (empty: nowhere)")
  set(KESP_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
      CACHE STRING "Where zsh's completion file for kesp is installed (empty: nowhere)")
  set(KESP_FISH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
      CACHE STRING "Where fish's completion file for kesp is installed (empty: nowhere)")
  set(_kesp_completion ${PROJECT_SOURCE_DIR}/completion)
  if(KESP_BASH_COMPLETION_DIR)
    install(FILES ${_kesp_completion}/kesp.bash DESTINATION ${KESP_BASH_COMPLETION_DIR} RENAME kesp)
  endif()
  if(KESP_ZSH_COMPLETION_DIR)
    # zsh's own function path, as it was built with, for the choice below.
    find_program(KESP_ZSH zsh)
    set(_kesp_zsh_fpath "")
    if(KESP_ZSH)
      execute_process(COMMAND ${KESP_ZSH} -fc "print -rl -- \$fpath"
                      OUTPUT_VARIABLE _kesp_zsh_fpath OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET TIMEOUT 10)
      string(REPLACE "\n" ";" _kesp_zsh_fpath "${_kesp_zsh_fpath}")
    endif()
    # Decided at install time, when the prefix is known for certain: the
    # default, relative one is the first of site-functions and
    # vendor-completions under the prefix that zsh searches.
    install(CODE "
      set(_kesp_zsh_dir \"${KESP_ZSH_COMPLETION_DIR}\")
      set(_kesp_zsh_fpath \"${_kesp_zsh_fpath}\")
      set(_kesp_data \"${CMAKE_INSTALL_DATADIR}\")
      if(NOT IS_ABSOLUTE \"\${_kesp_data}\")
        set(_kesp_data \"\${CMAKE_INSTALL_PREFIX}/\${_kesp_data}\")
      endif()
      if(NOT IS_ABSOLUTE \"\${_kesp_zsh_dir}\" AND
         _kesp_zsh_dir STREQUAL \"${CMAKE_INSTALL_DATADIR}/zsh/site-functions\")
        foreach(_kesp_candidate site-functions vendor-completions)
          list(FIND _kesp_zsh_fpath \"\${_kesp_data}/zsh/\${_kesp_candidate}\" _kesp_found)
          if(NOT _kesp_found EQUAL -1)
            set(_kesp_zsh_dir \"\${_kesp_data}/zsh/\${_kesp_candidate}\")
            break()
          endif()
        endforeach()
      endif()
      if(NOT IS_ABSOLUTE \"\${_kesp_zsh_dir}\")
        set(_kesp_zsh_dir \"\${CMAKE_INSTALL_PREFIX}/\${_kesp_zsh_dir}\")
      endif()
      file(INSTALL DESTINATION \"\${_kesp_zsh_dir}\" TYPE FILE FILES \"${_kesp_completion}/_kesp\")")
    unset(_kesp_zsh_fpath)
  endif()
  if(KESP_FISH_COMPLETION_DIR)
    find_package(PkgConfig QUIET)
    set(_kesp_fish_own "")
    if(PKG_CONFIG_FOUND)
      pkg_get_variable(_kesp_fish_own fish completionsdir)
    endif()
    # Decided at install time, when the prefix is known for certain.
    install(CODE "
      set(_kesp_fish_dir \"${KESP_FISH_COMPLETION_DIR}\")
      if(NOT IS_ABSOLUTE \"\${_kesp_fish_dir}\")
        if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr/local\" AND NOT \"${_kesp_fish_own}\" STREQUAL \"\")
          set(_kesp_fish_dir \"${_kesp_fish_own}\")
        else()
          set(_kesp_fish_dir \"\${CMAKE_INSTALL_PREFIX}/\${_kesp_fish_dir}\")
        endif()
      endif()
      file(INSTALL DESTINATION \"\${_kesp_fish_dir}\" TYPE FILE
           FILES \"${_kesp_completion}/kesp.fish\")")
    unset(_kesp_fish_own)
  endif()
  unset(_kesp_completion)
endif()
