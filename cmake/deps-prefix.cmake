# Shared by the cross toolchain files: libraries, headers and packages are
# looked up only in the toolchain's own root (CMAKE_FIND_ROOT_PATH, set by
# the including file) and in the prefix of static dependencies that
# scripts/build-deps.sh makes (BUCKETCULL_DEPS_PREFIX), never in the build
# machine's.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BUCKETCULL_DEPS_PREFIX)
list(APPEND CMAKE_FIND_ROOT_PATH ${BUCKETCULL_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# RE2's own build writes no pkg-config file; the dependency script writes one,
# and pkg-config must see only the prefix's files.
if(BUCKETCULL_DEPS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${BUCKETCULL_DEPS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
