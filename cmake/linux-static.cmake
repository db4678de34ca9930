# Builds programs that run on any Linux of one architecture: linked -static
# against glibc and the libraries of the prefix that scripts/build-deps.sh
# makes, so that they open no library at run time. BUCKETCULL_TARGET names
# the target, x86_64-linux-gnu or aarch64-linux-gnu (Debian's compilers of
# that name; crossbuild-essential-arm64 for arm64). Programs of another
# architecture run under qemu-user for ctest.
#
# BUCKETCULL_DEPS_PREFIX names the prefix; libraries and headers are looked up
# only there and in the target's own root, never in the build machine's.
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${BUCKETCULL_TARGET}")

set(CMAKE_C_COMPILER ${BUCKETCULL_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${BUCKETCULL_TARGET}-g++)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BUCKETCULL_TARGET BUCKETCULL_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${BUCKETCULL_TARGET} ${BUCKETCULL_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static program, not a static PIE: glibc supports it on both
# architectures. The project's CMakeLists.txt reads BUCKETCULL_STATIC_LINUX.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(BUCKETCULL_STATIC_LINUX ON)

cmake_host_system_information(RESULT host_processor QUERY OS_PLATFORM)
if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL host_processor)
  find_program(BUCKETCULL_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR})
  if(BUCKETCULL_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BUCKETCULL_QEMU})
  endif()
endif()

# RE2's own build writes no pkg-config file; the dependency script writes one,
# and pkg-config must see only the prefix's files.
if(BUCKETCULL_DEPS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${BUCKETCULL_DEPS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
