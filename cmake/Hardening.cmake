# The usual hardening of release builds with GCC or Clang on ELF platforms:
#   -D_FORTIFY_SOURCE=2          checked variants of the string and I/O calls
#   -fstack-protector-strong     a canary in every frame that holds an array
#   -fPIE / -pie                 a position-independent executable
#   -Wl,-z,relro,-z,now          full RELRO: all symbols bound at start, the
#                                relocated data made read-only afterwards
#
# Only Release and RelWithDebInfo get them: _FORTIFY_SOURCE needs an
# optimising build, and a Debug build (the sanitizer build among them) is
# better off without canaries and checked calls in the way of its own checks.
# Windows builds (MinGW included) are left alone: PIE and RELRO are ELF
# notions, and the stack protector would tie the program to libssp there.
# Other executable formats (Mach-O) get the checked calls and the canaries
# alone: their programs are position-independent already, and their linkers
# know no RELRO.

if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()
# The sanitizers bring their own checks, which fortified calls would hide.
if(KESP_SANITIZE)
  return()
endif()

set(_kesp_hardened_config "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>>")

# A toolchain that defines _FORTIFY_SOURCE itself (some distributions do)
# would warn about the redefinition, which -Werror turns into a failure.
add_compile_options(
  "$<${_kesp_hardened_config}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
  "$<${_kesp_hardened_config}:-fstack-protector-strong>"
)
if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  unset(_kesp_hardened_config)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE _kesp_pie_output LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(WARNING "Hardening: the linker cannot make a PIE executable:\n${_kesp_pie_output}")
endif()

add_compile_options("$<${_kesp_hardened_config}:-fPIE>")
add_link_options(
  "$<${_kesp_hardened_config}:$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>>"
  "$<${_kesp_hardened_config}:LINKER:-z,relro,-z,now>"
)

unset(_kesp_hardened_config)
unset(_kesp_pie_output)
