# Cross-builds kestrove.exe for 32-bit Windows with Debian's mingw-w64
# (package g++-mingw-w64-i686):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DKESTROVE_TESTS=OFF
#   cmake --build build-windows -j
#
# The C++ runtime (libstdc++, libgcc, winpthread) is linked in statically,
# so the exes need no DLL beside them: only the system's own msvcrt and
# kernel32, and advapi32 for kestrove-folder.exe.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KESTROVE_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Target triplet of the mingw-w64 tools")
# Debian ships two variants of the compiler; the posix one has the complete
# thread support of libstdc++.  Either builds this tool.
find_program(CMAKE_CXX_COMPILER NAMES ${KESTROVE_MINGW_PREFIX}-g++-posix ${KESTROVE_MINGW_PREFIX}-g++ REQUIRED)
# The resource compiler, for each exe's version and manifest
# (cmake/windows/resources.cmake).
find_program(CMAKE_RC_COMPILER NAMES ${KESTROVE_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTROVE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No time stamp in the PE header (nor, so, in its checksum): the same
# sources give the same exe at any time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# The tests are not cross-built: the end-to-end tests built for Linux run
# kestrove.exe under Wine (.ci/windows.sh).
set(KESTROVE_TESTS OFF CACHE BOOL "Build the tests")
# Release builds leave out the symbol tables, a megabyte and more.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
