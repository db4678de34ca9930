#!/usr/bin/env bash
# Cross-builds bucketcull.exe for 64-bit Windows from a clean clone: installs
# what is missing, builds (or finds in the cache) the static dependency
# prefix, and builds the program and its unit tests in build-windows/.
# With --zip it also packs the release archive (the stripped program and the
# README). The last line printed is the path of bucketcull.exe.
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
  binutils-mingw-w64-x86-64 wine64 zip

prefix=$(bash scripts/build-windows-deps.sh | tail -n1)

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
exe=$build/bucketcull.exe

if ((zip)); then
  version=$(sed -n 's/^project(bucketcull VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  name=bucketcull-$version-windows-x86_64
  stage=$build/$name
  rm -rf "$stage" "$build/$name.zip"
  mkdir -p "$stage"
  x86_64-w64-mingw32-strip -o "$stage/bucketcull.exe" "$exe"
  cp README.md "$stage/"
  (cd "$build" && zip -q -r "$name.zip" "$name")
  rm -rf "$stage"
  echo "$build/$name.zip"
fi
echo "$exe"
