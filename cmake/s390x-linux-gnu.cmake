# 64-bit IBM Z Linux (Debian's s390x), big-endian, with
# crossbuild-essential-s390x; tests run under qemu-s390x:
#   cmake -S . -B build/cross-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KESP_CROSS_TRIPLET s390x-linux-gnu)
set(KESP_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
