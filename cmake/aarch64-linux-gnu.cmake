# Cross-compiling for Linux on 64-bit ARM with Debian's cross GCC (g++-aarch64-linux-gnu) and
# running the results under qemu's user-mode emulation. Libraries for the target: libsodium from
# VESK_SODIUM_PREFIX (scripts/cross-sodium arm64 builds it), the header-only ones from the host
# through an include folder of their own (cmake/CrossTarget.cmake), GoogleTest from its sources.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)
set(CMAKE_ASM_COMPILER ${_triple}-gcc)
set(CMAKE_AR ${_triple}-gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib CACHE FILEPATH "")

# Everything the target needs is found in the target's folders, never in the host's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++ and libgcc linked in, so that every program needs only glibc. Not for the
# self-contained program, which is linked fully static (CMakeLists.txt): on this target the
# driver follows a static libstdc++ with -Bdynamic, and glibc would then be linked as shared
# libraries again.
if(NOT VESK_SELF_CONTAINED)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
endif()

# CTest and gtest_discover_tests run each test executable through qemu, with the cross
# toolchain's glibc as the target's root; cmake/qemu-launcher also says to the tests that they
# are emulated, and gives them a way to start the program the same way.
find_program(VESK_QEMU qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-launcher ${VESK_QEMU} /usr/${_triple})
