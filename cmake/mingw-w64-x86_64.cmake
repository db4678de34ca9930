# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# which std::thread and std::mutex need) and runs the built programs under wine.
#
# BUCKETCULL_DEPS_PREFIX names the prefix of static dependencies made by
# scripts/build-deps.sh; libraries and headers are looked up only
# there and in the toolchain's own root, never in the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BUCKETCULL_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${BUCKETCULL_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static libgcc and libstdc++ (and winpthread): the program then needs no DLL
# beyond those Windows itself ships.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine runs the built programs for ctest; scripts/test.sh reads this folder
# from the cache to start wine's server beside them.
set(BUCKETCULL_WINE_DIR /usr/lib/wine CACHE PATH "The folder of wine64 and wineserver")
if(EXISTS ${BUCKETCULL_WINE_DIR}/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BUCKETCULL_WINE_DIR}/wine64)
endif()

# RE2's own build writes no pkg-config file; the dependency script writes one,
# and pkg-config must see only the prefix's files.
if(BUCKETCULL_DEPS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${BUCKETCULL_DEPS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
