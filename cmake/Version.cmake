# kesp's version, as its packages, downloads, manual page and kesp.exe's
# version resource carry it. RELEASE is project()'s four numbers:
#
#   RELEASE                         a commit tagged vRELEASE: the release
#   RELEASE+git<UTC time>.<commit>  any other commit: a development build,
#                                   e.g. 1.0.0.2+git20261224153000.0123456789ab
#
# The time is the commit's (committer time, YYYYMMDDhhmmss in UTC) and the
# commit its first 12 hex digits, so two builds of one commit agree, and
# dpkg and rpm alike order a development build after RELEASE and before the
# next release, and later commits after earlier ones.
#
# A source tarball has no git: scripts/source-tarball.sh writes the version
# of its commit into its file .tarball-version, which wins over git. A tree
# with neither is RELEASE+unknown: after RELEASE, but no build of a known
# commit.
#
# Included by CMakeLists.txt, it sets KESP_VERSION (and KESP_VERSION_DATE,
# the commit's date as YYYY-MM-DD, empty for a release or an unknown tree).
# As a script it prints the version of one commit of a clone, for the
# release scripts:
#
#   cmake -DKESP_SOURCE_DIR=DIR [-DKESP_COMMIT=COMMIT] -P cmake/Version.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.16)
endif()

# kesp_version(OUT_VERSION OUT_DATE SOURCE_DIR RELEASE COMMIT)
function(kesp_version out_version out_date source_dir release commit)
  set(${out_date} "" PARENT_SCOPE)
  if(EXISTS ${source_dir}/.tarball-version)
    file(STRINGS ${source_dir}/.tarball-version version LIMIT_COUNT 1)
    # The date is that of the commit the tarball was made from, when it is
    # a development build.
    if(version MATCHES "\\+git([0-9][0-9][0-9][0-9])([0-9][0-9])([0-9][0-9])[0-9]*\\.")
      set(${out_date} "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3}" PARENT_SCOPE)
    endif()
    set(${out_version} "${version}" PARENT_SCOPE)
    return()
  endif()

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
  if(NOT top STREQUAL source_real)
    set(${out_version} "${release}+unknown" PARENT_SCOPE)
    return()
  endif()

  execute_process(COMMAND ${KESP_GIT} -C ${source_dir} rev-parse --verify "${commit}^{commit}"
                  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kesp: no commit ${commit} in ${source_dir}")
  endif()
  execute_process(COMMAND ${KESP_GIT} -C ${source_dir} tag --points-at ${hash}
                  OUTPUT_VARIABLE tags OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" tags "${tags}")
  if("v${release}" IN_LIST tags)
    set(${out_version} "${release}" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
                          ${KESP_GIT} -C ${source_dir} show -s
                          --date=format-local:%Y%m%d%H%M%S --format=%cd ${hash}
                  OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(SUBSTRING "${hash}" 0 12 short)
  string(SUBSTRING "${time}" 0 4 year)
  string(SUBSTRING "${time}" 4 2 month)
  string(SUBSTRING "${time}" 6 2 day)
  set(${out_date} "${year}-${month}-${day}" PARENT_SCOPE)
  set(${out_version} "${release}+git${time}.${short}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT KESP_SOURCE_DIR)
    message(FATAL_ERROR "usage: cmake -DKESP_SOURCE_DIR=DIR [-DKESP_COMMIT=COMMIT] -P Version.cmake")
  endif()
  if(NOT KESP_COMMIT)
    set(KESP_COMMIT HEAD)
  endif()
  # The release of that commit, from its own CMakeLists.txt; a tarball's
  # is the work tree's.
  find_program(KESP_GIT git)
  if(EXISTS ${KESP_SOURCE_DIR}/.tarball-version OR NOT KESP_GIT)
    file(READ ${KESP_SOURCE_DIR}/CMakeLists.txt lists)
  else()
    execute_process(COMMAND ${KESP_GIT} -C ${KESP_SOURCE_DIR} show ${KESP_COMMIT}:CMakeLists.txt
                    OUTPUT_VARIABLE lists RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "kesp: no CMakeLists.txt in ${KESP_COMMIT}")
    endif()
  endif()
  if(NOT lists MATCHES "project\\(kesp VERSION ([0-9.]+)")
    message(FATAL_ERROR "kesp: no project(kesp VERSION ...) in CMakeLists.txt")
  endif()
  kesp_version(version date ${KESP_SOURCE_DIR} ${CMAKE_MATCH_1} ${KESP_COMMIT})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${version}")
  return()
endif()

kesp_version(KESP_VERSION KESP_VERSION_DATE ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} HEAD)
set(KESP_VERSION ${KESP_VERSION} CACHE INTERNAL "kesp's version, from git or .tarball-version")
message(STATUS "kesp version ${KESP_VERSION}")

# A new commit, a checkout or a new tarball version configures again, so the
# version never lags behind the tree.
if(EXISTS ${PROJECT_SOURCE_DIR}/.tarball-version)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/.tarball-version)
elseif(KESP_GIT AND NOT KESP_VERSION MATCHES "\\+unknown$")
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
