# The libraries of a cross build (cmake/mingw-w64-x86_64.cmake, cmake/aarch64-linux-gnu.cmake),
# under the names that the native build gets from its packages (PkgConfig::SODIUM, fmt::fmt,
# RAPIDJSON_INCLUDE_DIRS).

# libsodium built for the target by scripts/cross-sodium; static, so SODIUM_STATIC. On Windows
# its random source is RtlGenRandom in advapi32.
set(VESK_SODIUM_PREFIX "" CACHE PATH "libsodium built for the target (scripts/cross-sodium builds it)")
if(NOT EXISTS "${VESK_SODIUM_PREFIX}/lib/libsodium.a" OR NOT EXISTS "${VESK_SODIUM_PREFIX}/include/sodium.h")
  message(FATAL_ERROR "libsodium for the target not found in VESK_SODIUM_PREFIX=\"${VESK_SODIUM_PREFIX}\": "
                      "scripts/cross-sodium builds it, and scripts/windows, scripts/arm64 and scripts/release pass its folder")
endif()
add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION "${VESK_SODIUM_PREFIX}/lib/libsodium.a"
  INTERFACE_INCLUDE_DIRECTORIES "${VESK_SODIUM_PREFIX}/include"
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
if(WIN32)
  set_target_properties(PkgConfig::SODIUM PROPERTIES INTERFACE_LINK_LIBRARIES advapi32)
endif()

# The header-only libraries come from the host's Debian packages. The cross-compiler must not see
# /usr/include itself (glibc's headers would shadow the target's), so each library's folder is
# linked into an include folder of the build's own.
set(_host_include "${CMAKE_BINARY_DIR}/host-include")
file(MAKE_DIRECTORY "${_host_include}")
foreach(_dir fmt rapidjson)
  if(NOT IS_DIRECTORY "/usr/include/${_dir}")
    message(FATAL_ERROR "/usr/include/${_dir} not found: scripts/setup installs the headers")
  endif()
  file(CREATE_LINK "/usr/include/${_dir}" "${_host_include}/${_dir}" SYMBOLIC)
endforeach()

# {fmt} is built for the host only: header-only here.
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_host_include}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_host_include}"
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
set(RAPIDJSON_INCLUDE_DIRS "${_host_include}")
