# 64-bit ARM Linux (Debian's arm64), with crossbuild-essential-arm64; tests
# run under qemu-aarch64:
#   cmake -S . -B build/cross-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KESP_CROSS_TRIPLET aarch64-linux-gnu)
set(KESP_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
