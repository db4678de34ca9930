#!/usr/bin/env bash
# Cross-builds bucketcull.exe for 64-bit Windows from a clean clone: installs
# what is missing, builds (or finds in the cache) the static dependency
# prefix, and builds the program and its unit tests in build-windows/.
# With --zip it also packs the release archive with CPack (the stripped
# program, README.md, LICENSE and licenses/, the licences of the libraries
# linked in). The last line printed is the path of bucketcull.exe.
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."
repo=$(pwd)

zip=0
for arg in "$@"; do
  case $arg in
    --zip) zip=1 ;;
    *) echo "usage: $0 [--zip]" >&2; exit 2 ;;
  esac
done

ensure_packages cmake make pkg-config python3 g++-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 wine64

prefix=$(bash scripts/build-deps.sh x86_64-w64-mingw32 | tail -n1)

build=$repo/build-windows
# Found libraries are cached by CMake: a new dependency prefix needs a new
# configuration.
if [ -e "$build/CMakeCache.txt" ] &&
   ! grep -qxF "BUCKETCULL_DEPS_PREFIX:UNINITIALIZED=$prefix" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DBUCKETCULL_DEPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUCKETCULL_BENCH=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" >&2

if ((zip)); then
  # A folder of its own, so the one archive in it is this build's.
  rm -rf "$build/release"
  cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$build/release" >&2
  rm -rf "$build/release/_CPack_Packages"
  ls "$build"/release/*.zip
fi
echo "$build/bucketcull.exe"
