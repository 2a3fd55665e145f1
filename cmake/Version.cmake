# kesp's version, as its packages, downloads, manual page, kesp.exe's
# version resource and the program itself carry it. RELEASE is project()'s
# four numbers; the tree itself says what it is, by the first "## " heading
# of its CHANGELOG.md, so that no tag is needed:
#
#   RELEASE                         the first heading is "## RELEASE (date)":
#                                   the release
#   RELEASE+git<UTC time>.<commit>  RELEASE has its heading below another
#                                   ("## Unreleased"): a snapshot after it,
#                                   e.g. 1.0.0.2+git20261224153000.0123456789ab
#   RELEASE~git<UTC time>.<commit>  RELEASE has no heading yet: a snapshot
#                                   before it, project() raised ahead of the
#                                   release
#
# The time is the commit's (committer time, YYYYMMDDhhmmss in UTC) and the
# commit its first 12 hex digits, so two builds of one commit agree, and
# dpkg orders 1.0.0.2 < 1.0.0.2+git... < 1.0.0.3~git... < 1.0.0.3, later
# commits after earlier ones. The RPM spells "+" as "^", Fedora's mark of a
# snapshot after a release, and rpm orders those the same way.
#
# The commit comes from git when this tree is a repository's top; from
# cmake/archive-commit.txt when git archive (or a forge's "download ZIP",
# which honours the export-subst attribute) has written the commit there;
# otherwise it is unknown: RELEASE+git0.unknown (or ~git0.unknown), which
# sorts before every snapshot of its kind, so that any known build replaces
# it. A source tarball holds its version in .tarball-version
# (scripts/source-tarball.sh), which wins over all of these.
#
# Included by CMakeLists.txt, it sets KESP_VERSION. As a script it prints
# the version of one commit of a clone, for the release scripts:
#
#   cmake -DKESP_SOURCE_DIR=DIR [-DKESP_COMMIT=COMMIT] -P cmake/Version.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.16)
endif()

# kesp_release_kind(OUT RELEASE CHANGELOG): "release", "after" or "before",
# as the text of CHANGELOG.md places RELEASE.
function(kesp_release_kind out release changelog)
  string(REPLACE "." "\\." pattern "${release}")
  string(REGEX MATCH "(^|\n)## [^\n]*" first "${changelog}")
  string(STRIP "${first}" first)
  if(first MATCHES "^## ${pattern} \\(")
    set(${out} release PARENT_SCOPE)
  elseif(changelog MATCHES "(^|\n)## ${pattern} \\(")
    set(${out} after PARENT_SCOPE)
  else()
    set(${out} before PARENT_SCOPE)
  endif()
endfunction()

# kesp_commit_of_tree(OUT_HASH OUT_TIME SOURCE_DIR COMMIT): the commit the
# tree is, and its UTC time as YYYYMMDDhhmmss; both empty when unknown.
function(kesp_commit_of_tree out_hash out_time source_dir commit)
  set(${out_hash} "" PARENT_SCOPE)
  set(${out_time} "" PARENT_SCOPE)
  find_program(KESP_GIT git)
  set(top "")
  if(KESP_GIT)
    execute_process(COMMAND ${KESP_GIT} -C ${source_dir} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      set(top "")
    endif()
  endif()
  # Only the repository whose top is this very tree says which commit it
  # is: a tarball unpacked inside another repository is not that one's.
  get_filename_component(source_real ${source_dir} REALPATH)
  if(top)
    get_filename_component(top ${top} REALPATH)
  endif()
  if(top STREQUAL source_real)
    execute_process(COMMAND ${KESP_GIT} -C ${source_dir} rev-parse --verify "${commit}^{commit}"
                    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "kesp: no commit ${commit} in ${source_dir}")
    endif()
    execute_process(COMMAND ${KESP_GIT} -C ${source_dir} show -s --format=%ct ${hash}
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  elseif(EXISTS ${source_dir}/cmake/archive-commit.txt)
    # "$Format:%H %ct$" until git archive fills it in.
    file(STRINGS ${source_dir}/cmake/archive-commit.txt line LIMIT_COUNT 1)
    if(NOT line MATCHES "^([0-9a-f]+) ([0-9]+)$")
      return()
    endif()
    set(hash ${CMAKE_MATCH_1})
    set(epoch ${CMAKE_MATCH_2})
  else()
    return()
  endif()
  # string(TIMESTAMP) gives the time of SOURCE_DATE_EPOCH when it is set.
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP time "%Y%m%d%H%M%S" UTC)
  if(saved STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  else()
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  endif()
  string(SUBSTRING "${hash}" 0 12 short)
  set(${out_hash} ${short} PARENT_SCOPE)
  set(${out_time} ${time} PARENT_SCOPE)
endfunction()

# kesp_version(OUT_VERSION SOURCE_DIR RELEASE CHANGELOG COMMIT)
function(kesp_version out_version source_dir release changelog commit)
  if(EXISTS ${source_dir}/.tarball-version)
    file(STRINGS ${source_dir}/.tarball-version version LIMIT_COUNT 1)
    set(${out_version} "${version}" PARENT_SCOPE)
    return()
  endif()
  kesp_release_kind(kind ${release} "${changelog}")
  if(kind STREQUAL "release")
    set(${out_version} "${release}" PARENT_SCOPE)
    return()
  endif()
  if(kind STREQUAL "after")
    set(mark "+")
  else()
    set(mark "~")
  endif()
  kesp_commit_of_tree(hash time ${source_dir} ${commit})
  if(hash STREQUAL "")
    set(${out_version} "${release}${mark}git0.unknown" PARENT_SCOPE)
  else()
    set(${out_version} "${release}${mark}git${time}.${hash}" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT KESP_SOURCE_DIR)
    message(FATAL_ERROR "usage: cmake -DKESP_SOURCE_DIR=DIR [-DKESP_COMMIT=COMMIT] -P Version.cmake")
  endif()
  if(NOT KESP_COMMIT)
    set(KESP_COMMIT HEAD)
  endif()
  # The release and the changelog of that commit; a tree that is no clone
  # has only its own.
  find_program(KESP_GIT git)
  set(from_git FALSE)
  if(KESP_GIT AND NOT EXISTS ${KESP_SOURCE_DIR}/.tarball-version)
    execute_process(COMMAND ${KESP_GIT} -C ${KESP_SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE status)
    get_filename_component(source_real ${KESP_SOURCE_DIR} REALPATH)
    if(status EQUAL 0)
      get_filename_component(top ${top} REALPATH)
      if(top STREQUAL source_real)
        set(from_git TRUE)
      endif()
    endif()
  endif()
  if(from_git)
    foreach(name CMakeLists.txt CHANGELOG.md)
      execute_process(COMMAND ${KESP_GIT} -C ${KESP_SOURCE_DIR} show ${KESP_COMMIT}:${name}
                      OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_QUIET)
      if(NOT status EQUAL 0 AND name STREQUAL "CMakeLists.txt")
        message(FATAL_ERROR "kesp: no CMakeLists.txt in ${KESP_COMMIT}")
      endif()
      set(text_${name} "${text}")
    endforeach()
  else()
    file(READ ${KESP_SOURCE_DIR}/CMakeLists.txt text_CMakeLists.txt)
    set(text_CHANGELOG.md "")
    if(EXISTS ${KESP_SOURCE_DIR}/CHANGELOG.md)
      file(READ ${KESP_SOURCE_DIR}/CHANGELOG.md text_CHANGELOG.md)
    endif()
  endif()
  if(NOT text_CMakeLists.txt MATCHES "project\\(kesp VERSION ([0-9.]+)")
    message(FATAL_ERROR "kesp: no project(kesp VERSION ...) in CMakeLists.txt")
  endif()
  kesp_version(version ${KESP_SOURCE_DIR} ${CMAKE_MATCH_1} "${text_CHANGELOG.md}" ${KESP_COMMIT})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${version}")
  return()
endif()

set(_kesp_changelog "")
if(EXISTS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md _kesp_changelog)
endif()
kesp_version(KESP_VERSION ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} "${_kesp_changelog}" HEAD)
unset(_kesp_changelog)
set(KESP_VERSION ${KESP_VERSION} CACHE INTERNAL "kesp's version, from the tree and git")
message(STATUS "kesp version ${KESP_VERSION}")

# A new commit, a checkout, a changed CHANGELOG.md or a new tarball version
# configures again, so the version never lags behind the tree.
foreach(_kesp_file .tarball-version CHANGELOG.md cmake/archive-commit.txt)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${_kesp_file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${_kesp_file})
  endif()
endforeach()
unset(_kesp_file)
find_program(KESP_GIT git)
if(KESP_GIT AND NOT EXISTS ${PROJECT_SOURCE_DIR}/.tarball-version)
  execute_process(COMMAND ${KESP_GIT} -C ${PROJECT_SOURCE_DIR} symbolic-ref -q HEAD
                  OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  foreach(ref HEAD packed-refs ${branch})
    execute_process(COMMAND ${KESP_GIT} -C ${PROJECT_SOURCE_DIR} rev-parse --path-format=absolute
                            --git-path ${ref}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(path AND EXISTS ${path})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    endif()
  endforeach()
endif()
