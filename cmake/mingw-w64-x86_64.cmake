# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# which std::thread and std::mutex need) and runs the built programs under
# wine. Libraries come from the prefix that scripts/build-deps.sh makes
# (BUCKETCULL_DEPS_PREFIX).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/deps-prefix.cmake)

# Static libgcc and libstdc++ (and winpthread): the program then needs no DLL
# beyond those Windows itself ships.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine runs the built programs for ctest; scripts/in-loopback.sh reads this
# folder from the cache to start wine's server beside them.
set(BUCKETCULL_WINE_DIR /usr/lib/wine CACHE PATH "The folder of wine64 and wineserver")
if(EXISTS ${BUCKETCULL_WINE_DIR}/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BUCKETCULL_WINE_DIR}/wine64)
endif()
