# Links kesp statically against musl, the C library of the static Linux
# downloads, with the GCC of Debian's own tool chains. It is included by the
# tool-chain file of each architecture, which sets:
#   CMAKE_SYSTEM_PROCESSOR  the processor, as CMake names it
#   KESP_MUSL_GNU_TRIPLET   the GNU triplet that names Debian's GCC for it
#   KESP_MUSL_TRIPLET       musl's triplet, which names the directories of
#                           its headers and libraries
# and reads the cache variable
#   KESP_MUSL_ROOT          the root under which usr/include/<musl triplet>
#                           and usr/lib/<musl triplet> lie: / for the host's
#                           musl-dev, or a directory into which musl-dev of
#                           another architecture was unpacked with dpkg -x.
#
# kesp includes C headers only and uses nothing of libstdc++, so the C++
# compiler is given musl's headers in place of glibc's and none of
# libstdc++'s, and the program is linked with musl's start files, its libc.a
# and libgcc alone: a later use of the C++ library fails to build instead of
# bringing glibc's libstdc++ along. The result is an ELF program with no
# interpreter and no dynamic section, stripped. Without PIE: a static PIE is
# not "statically linked" to file(1) and to the users who look for that.
# Only kesp itself can be built this way (-DKESP_BUILD_TESTS=OFF); the tests
# run against it from a build for the host (KESP_E2E_BINARY).
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${KESP_MUSL_GNU_TRIPLET}-g++ REQUIRED)

set(KESP_MUSL_ROOT "/" CACHE PATH "Root of the unpacked musl-dev for the target")
# try_compile projects read this file again and need the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESP_MUSL_ROOT)
string(REGEX REPLACE "/+$" "" _kesp_musl_root "${KESP_MUSL_ROOT}")
set(_kesp_musl_include ${_kesp_musl_root}/usr/include/${KESP_MUSL_TRIPLET})
set(_kesp_musl_lib ${_kesp_musl_root}/usr/lib/${KESP_MUSL_TRIPLET})
if(NOT EXISTS ${_kesp_musl_lib}/libc.a OR NOT EXISTS ${_kesp_musl_include}/stdio.h)
  message(FATAL_ERROR "No musl for ${KESP_MUSL_TRIPLET} under KESP_MUSL_ROOT=${KESP_MUSL_ROOT}: "
                      "install musl-dev, or unpack the target's musl-dev there")
endif()

# _kesp_gcc_file NAME VARIABLE: where the compiler keeps one of its own files.
function(_kesp_gcc_file name variable)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${name}")
  endif()
  set(${variable} ${path} PARENT_SCOPE)
endfunction()
_kesp_gcc_file(include _kesp_gcc_include)
_kesp_gcc_file(crtbeginT.o _kesp_crtbegin)
_kesp_gcc_file(crtend.o _kesp_crtend)
_kesp_gcc_file(libgcc.a _kesp_libgcc)
_kesp_gcc_file(libgcc_eh.a _kesp_libgcc_eh)

# GCC's own headers (stddef.h, stdarg.h) after musl's, as musl-gcc has them.
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc -nostdinc++ -isystem ${_kesp_musl_include} -isystem ${_kesp_gcc_include}")
# The link rule itself, so that every link, CMake's own probes of the
# compiler included, has musl's start files before the objects and its
# libc.a, libgcc and the end files after every library. -static also keeps
# the -pie of the hardened build from reaching the linker.
string(JOIN " " CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS>"
  -static -s -nostartfiles -nodefaultlibs
  ${_kesp_musl_lib}/crt1.o ${_kesp_musl_lib}/crti.o ${_kesp_crtbegin}
  "<OBJECTS> -o <TARGET> <LINK_LIBRARIES>"
  -Wl,--start-group ${_kesp_musl_lib}/libc.a ${_kesp_libgcc} ${_kesp_libgcc_eh} -Wl,--end-group
  ${_kesp_crtend} ${_kesp_musl_lib}/crtn.o)

set(CMAKE_FIND_ROOT_PATH ${_kesp_musl_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
