# kesp for 64-bit ARM Linux, linked statically against musl with the arm64
# cross compiler (g++-aarch64-linux-gnu). Debian's musl-dev for arm64 is
# unpacked into a directory of its own, not installed; scripts/linux-static.sh
# fetches it:
#   cmake -S . -B build/static-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/musl-aarch64.cmake \
#     -DKESP_MUSL_ROOT=<that directory> -DKESP_BUILD_TESTS=OFF
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KESP_MUSL_GNU_TRIPLET aarch64-linux-gnu)
set(KESP_MUSL_TRIPLET aarch64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)
