# BLAKE3: an installed CMake package when there is one, else the official C sources
# that Debian's librust-blake3-dev ships, compiled here with the SIMD kernels of the target's CPU
# (x86-64 or 64-bit ARM).
find_package(BLAKE3 CONFIG QUIET)
if(BLAKE3_FOUND AND TARGET BLAKE3::blake3)
  message(STATUS "BLAKE3: installed package")
  add_library(vesk_blake3 INTERFACE)
  target_link_libraries(vesk_blake3 INTERFACE BLAKE3::blake3)
  return()
endif()

file(GLOB _blake3_dirs LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
set(BLAKE3_C_DIR "")
if(_blake3_dirs)
  list(SORT _blake3_dirs COMPARE NATURAL ORDER DESCENDING)
  list(GET _blake3_dirs 0 BLAKE3_C_DIR)
endif()
if(NOT BLAKE3_C_DIR OR NOT EXISTS "${BLAKE3_C_DIR}/blake3.c")
  message(FATAL_ERROR "BLAKE3 C sources not found under /usr/share/cargo/registry/blake3-*/c/: "
                      "install the Debian package librust-blake3-dev (scripts/setup does this)")
endif()
message(STATUS "BLAKE3: C sources in ${BLAKE3_C_DIR}")

set(_b3 "${BLAKE3_C_DIR}")
add_library(vesk_blake3 STATIC
  ${_b3}/blake3.c ${_b3}/blake3_dispatch.c ${_b3}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  if(WIN32)
    target_sources(vesk_blake3 PRIVATE
      ${_b3}/blake3_sse2_x86-64_windows_gnu.S ${_b3}/blake3_sse41_x86-64_windows_gnu.S
      ${_b3}/blake3_avx2_x86-64_windows_gnu.S ${_b3}/blake3_avx512_x86-64_windows_gnu.S)
  else()
    target_sources(vesk_blake3 PRIVATE
      ${_b3}/blake3_sse2_x86-64_unix.S ${_b3}/blake3_sse41_x86-64_unix.S
      ${_b3}/blake3_avx2_x86-64_unix.S ${_b3}/blake3_avx512_x86-64_unix.S)
  endif()
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  # The C sources turn NEON on for 64-bit ARM: its kernel must be there.
  target_sources(vesk_blake3 PRIVATE ${_b3}/blake3_neon.c)
else()
  target_compile_definitions(vesk_blake3 PRIVATE
    BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
set_target_properties(vesk_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(vesk_blake3 SYSTEM PUBLIC "${_b3}")
