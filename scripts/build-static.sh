#!/usr/bin/env bash
# Builds the static Linux release program for one target, x86_64-linux-gnu
# or aarch64-linux-gnu, from a clean clone: installs what is missing, builds
# (or finds in the cache) the target's dependency prefix, and builds the
# program in build-static-<architecture>/, linked -static. With --tar it also
# packs the release archive with CPack. The last line printed is the path of
# the program.
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."
repo=$(pwd)

target= tar=0
for arg in "$@"; do
  case $arg in
    --tar) tar=1 ;;
    x86_64-linux-gnu | aarch64-linux-gnu) target=$arg ;;
    *) target= ; break ;;
  esac
done
[ -n "$target" ] || { echo "usage: $0 x86_64-linux-gnu|aarch64-linux-gnu [--tar]" >&2; exit 2; }
arch=${target%%-*}

packages=(cmake make pkg-config python3 file)
case $target in
  x86_64-linux-gnu) packages+=(g++ bubblewrap) ;;  # bwrap: tests/e2e/empty_root.sh
  aarch64-linux-gnu) packages+=(crossbuild-essential-arm64 qemu-user) ;;
esac
ensure_packages "${packages[@]}"

prefix=$(bash scripts/build-deps.sh "$target" | tail -n1)

build=$repo/build-static-$arch
# Found libraries are cached by CMake: a new dependency prefix needs a new
# configuration.
if [ -e "$build/CMakeCache.txt" ] &&
   ! grep -qxF "BUCKETCULL_DEPS_PREFIX:UNINITIALIZED=$prefix" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
options=()
# The x86_64 program's black-box suites run it in an empty root.
if [ "$arch" = x86_64 ]; then options+=(-DBUCKETCULL_TEST_RUNNER="$repo/tests/e2e/empty_root.sh"); fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/linux-static.cmake" \
  -DBUCKETCULL_TARGET="$target" -DBUCKETCULL_DEPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DBUCKETCULL_BENCH=OFF -DBUCKETCULL_UNIT_TESTS=OFF "${options[@]}" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" >&2

# What makes the program run anywhere, checked on what was built.
description=$(file -b "$build/bucketcull")
case $description in
  *"statically linked"*) ;;
  *) fail "$build/bucketcull is not statically linked: $description" ;;
esac

if ((tar)); then
  # A folder of its own, so the one archive in it is this build's.
  rm -rf "$build/release"
  cpack -G TGZ --config "$build/CPackConfig.cmake" -B "$build/release" >&2
  rm -rf "$build/release/_CPack_Packages"
  ls "$build"/release/*.tar.gz
fi
echo "$build/bucketcull"
