# Cross-compiling for 64-bit Windows with Debian's mingw-w64 GCC (posix threads) and running the
# results under wine. Libraries for the target: libsodium from VESK_SODIUM_PREFIX (scripts/windows
# builds it), the header-only ones from the host through an include folder of their own
# (cmake/CrossTarget.cmake), GoogleTest from its sources.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${_triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Everything the target needs is found in the target's folders, never in the host's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the C and C++ runtimes and winpthreads linked in, so it imports only
# the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest and gtest_discover_tests run each test executable through wine, quietly, in a wine
# prefix of the project's own in the user's cache folder (set up on first use). No .NET, no
# Internet Explorer, no menu entries: all three disabled. cmake/wine-launcher runs wine once more
# when it ends with an error without printing anything (wine failing to start the program).
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_cache "$ENV{XDG_CACHE_HOME}")
else()
  set(_cache "$ENV{HOME}/.cache")
endif()
find_program(VESK_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${_cache}/vesk-miner/wine WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d ${CMAKE_CURRENT_LIST_DIR}/wine-launcher ${VESK_WINE})
