# Cross-compiles kesp for macOS with Zig's `zig c++`, which carries the
# macOS SDK headers and libSystem's symbol lists, so it compiles and links a
# Mach-O program here. Nothing it builds can run here. Set:
#   KESP_ZIG         the zig program (scripts/macos-check.sh installs it)
#   KESP_MACOS_ARCH  x86_64 or aarch64
#   cmake -S . -B build/macos-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/zig-macos.cmake \
#     -DKESP_ZIG=/path/to/zig -DKESP_MACOS_ARCH=x86_64 -DKESP_BUILD_TESTS=OFF
# zig's c++, ar and ranlib are each one program with a first argument, which
# CMake's compiler and archiver variables cannot hold; small wrappers, made
# in the build directory, stand in for them.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${KESP_MACOS_ARCH})
# Checks that CMake builds while it configures (try_compile) read this file
# again in a project of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESP_ZIG KESP_MACOS_ARCH)

if(NOT KESP_ZIG OR NOT KESP_MACOS_ARCH MATCHES "^(x86_64|aarch64)$")
  message(FATAL_ERROR "zig-macos.cmake needs KESP_ZIG and KESP_MACOS_ARCH (x86_64 or aarch64)")
endif()

set(_kesp_zig_wrappers ${CMAKE_BINARY_DIR}/zig-wrappers)
foreach(_kesp_tool c++ ar ranlib)
  set(_kesp_wrapper ${_kesp_zig_wrappers}/zig-${_kesp_tool})
  if(NOT EXISTS ${_kesp_wrapper})
    if(_kesp_tool STREQUAL "c++")
      set(_kesp_arguments "c++ -target ${KESP_MACOS_ARCH}-macos")
    else()
      set(_kesp_arguments ${_kesp_tool})
    endif()
    file(WRITE ${_kesp_zig_wrappers}/tmp/zig-${_kesp_tool}
         "#!/bin/sh\nexec \"${KESP_ZIG}\" ${_kesp_arguments} \"$@\"\n")
    file(COPY ${_kesp_zig_wrappers}/tmp/zig-${_kesp_tool} DESTINATION ${_kesp_zig_wrappers}
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

set(CMAKE_CXX_COMPILER ${_kesp_zig_wrappers}/zig-c++)
set(CMAKE_AR ${_kesp_zig_wrappers}/zig-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_kesp_zig_wrappers}/zig-ranlib CACHE FILEPATH "")
# No macOS SDK or Xcode is looked for on this machine: zig brings its own.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
# CMake learns the pointer size by running the compiler with -v, which
# zig c++ hands on to its linker, which refuses it. Both targets are 64-bit.
set(CMAKE_SIZEOF_VOID_P 8)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
