# Cross-compiles for another Linux architecture with Debian's cross tool
# chains (crossbuild-essential-<arch>), and runs the test programs under
# qemu-user through CMAKE_CROSSCOMPILING_EMULATOR. It is included by the
# tool-chain file of each architecture, which sets:
#   CMAKE_SYSTEM_PROCESSOR  the processor, as CMake names it
#   KESP_CROSS_TRIPLET      the GNU triplet, which names the tools and the
#                           directory of the target's libraries
#   KESP_CROSS_QEMU         the qemu-user program for that processor
# GoogleTest is built from /usr/src/googletest with the same compiler
# (tests/CMakeLists.txt), so nothing of the target needs installing but the
# tool chain.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${KESP_CROSS_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${KESP_CROSS_TRIPLET}-gcc)

set(CMAKE_FIND_ROOT_PATH /usr/${KESP_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tool chain's run-time libraries for the target live under
# /usr/<triplet>/lib: -L makes qemu take the dynamic loader from there, and
# LD_LIBRARY_PATH the libraries. Without it the loader would still find a
# C library of the target installed through multiarch (libc6:<arch>) first,
# and a loader and C library of two different builds have been seen to hang
# in fork.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KESP_QEMU NAMES ${KESP_CROSS_QEMU})
  if(KESP_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KESP_QEMU} -L /usr/${KESP_CROSS_TRIPLET} -E
                                      LD_LIBRARY_PATH=/usr/${KESP_CROSS_TRIPLET}/lib)
  endif()
endif()
