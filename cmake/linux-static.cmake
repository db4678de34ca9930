# Builds programs that run on any Linux of one architecture: linked -static
# against glibc and the libraries of the prefix that scripts/build-deps.sh
# makes, so that they open no library at run time. BUCKETCULL_TARGET names
# the target, x86_64-linux-gnu or aarch64-linux-gnu (Debian's compilers of
# that name; crossbuild-essential-arm64 for arm64). Programs of another
# architecture run under qemu-user for ctest. scripts/build-target.sh tells
# the project it is a static build (BUCKETCULL_STATIC_LINUX).
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${BUCKETCULL_TARGET}")

set(CMAKE_C_COMPILER ${BUCKETCULL_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${BUCKETCULL_TARGET}-g++)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BUCKETCULL_TARGET)
set(CMAKE_FIND_ROOT_PATH /usr/${BUCKETCULL_TARGET})
include(${CMAKE_CURRENT_LIST_DIR}/deps-prefix.cmake)

# A static program, not a static PIE: glibc supports it on both
# architectures.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

cmake_host_system_information(RESULT host_processor QUERY OS_PLATFORM)
if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL host_processor)
  find_program(BUCKETCULL_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR})
  if(BUCKETCULL_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BUCKETCULL_QEMU})
  endif()
endif()
