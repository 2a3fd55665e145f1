# Cross-compiles kesp for 64-bit Windows with Debian's MinGW-w64 tool chain
# (package g++-mingw-w64-x86-64):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The programs are linked statically, so kesp.exe needs no DLL beyond those
# of Windows itself. Tests run through Wine (package wine64) when it is
# installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESP_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX thread model, which GoogleTest's threads need; linked statically
# it adds no DLL.
find_program(CMAKE_CXX_COMPILER NAMES ${KESP_MINGW_PREFIX}-g++-posix ${KESP_MINGW_PREFIX}-g++
             REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${KESP_MINGW_PREFIX}-gcc-posix ${KESP_MINGW_PREFIX}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${KESP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# A release program carries no symbols or debugging information: most of an
# unstripped kesp.exe is the DWARF of the MinGW runtime.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Test programs run under Wine; the wrapper quiets Wine's own messages. The
# build itself runs the unit test program once to list its tests, in the
# Wine prefix that WINEPREFIX names, or else in one that the wrapper makes
# in the build directory's wine/, so that Wine writes nothing under $HOME.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KESP_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(KESP_WINE NAMES wine64 wine)
  if(KESP_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh
                                      --home ${CMAKE_BINARY_DIR}/wine)
  endif()
endif()
