# kesp for 64-bit x86 Linux, linked statically against the host's musl
# (musl-dev):
#   cmake -S . -B build/static-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/musl-x86_64.cmake \
#     -DKESP_BUILD_TESTS=OFF
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESP_MUSL_GNU_TRIPLET x86_64-linux-gnu)
set(KESP_MUSL_TRIPLET x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)
