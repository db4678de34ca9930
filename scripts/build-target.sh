#!/usr/bin/env bash
# Builds the program for one of the targets scripts/build-deps.sh takes,
# from a clean clone: installs what is missing, builds (or finds in the
# cache) the target's dependency prefix, and builds the program in the
# target's folder:
#   x86_64-w64-mingw32  bucketcull.exe for 64-bit Windows and its unit tests,
#                       in build-windows/; ctest runs them under wine;
#   x86_64-linux-gnu, aarch64-linux-gnu
#                       the static Linux release programs, linked -static,
#                       in build-static-x86_64/ and build-static-aarch64/.
# The build's cache says which black-box suites ctest runs there. With
# --pack DIR it also packs the release archive with CPack into DIR: the ZIP
# (the stripped program, README.md, LICENSE and licenses/, the licences of
# the libraries linked in) or the tarball (the files of the Debian package,
# LICENSE and licenses/). The last line printed is the path of the program.
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."
repo=$(pwd)

usage="usage: $0 x86_64-w64-mingw32|x86_64-linux-gnu|aarch64-linux-gnu [--pack DIR]"
target=${1:-}
pack=
shift || true
while (($#)); do
  case $1 in
    --pack) [ $# -ge 2 ] || fail "$usage"; pack=$2; shift 2 ;;
    *) fail "$usage" ;;
  esac
done

packages=(cmake make pkg-config python3)
case $target in
  x86_64-w64-mingw32)
    build=$repo/build-windows program=bucketcull.exe generator=ZIP
    toolchain=$repo/cmake/mingw-w64-x86_64.cmake
    packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64)
    # Every suite, the unit tests among them, under wine.
    options=()
    ;;
  x86_64-linux-gnu)
    build=$repo/build-static-x86_64 program=bucketcull generator=TGZ
    toolchain=$repo/cmake/linux-static.cmake
    packages+=(file g++ bubblewrap)  # bwrap: tests/e2e/empty_root.sh
    # The suites that need no server of this machine's, in an empty root,
    # and the container image made of both static programs.
    options=(-DBUCKETCULL_TARGET="$target" -DBUCKETCULL_STATIC_LINUX=ON -DBUCKETCULL_UNIT_TESTS=OFF
      -DBUCKETCULL_EMPTY_ROOT=ON
      "-DBUCKETCULL_E2E_SUITES=test_cli;test_credentials;test_deletion;test_hostile_xml;test_install;test_listing;test_transport;image")
    ;;
  aarch64-linux-gnu)
    build=$repo/build-static-aarch64 program=bucketcull generator=TGZ
    toolchain=$repo/cmake/linux-static.cmake
    packages+=(file crossbuild-essential-arm64 qemu-user)
    # Under qemu, the few cases that show the program works as the x86_64 one.
    options=(-DBUCKETCULL_TARGET="$target" -DBUCKETCULL_STATIC_LINUX=ON -DBUCKETCULL_UNIT_TESTS=OFF
      -DBUCKETCULL_E2E_SUITES=emulated)
    ;;
  *) fail "$usage" ;;
esac
ensure_packages "${packages[@]}"

prefix=$(bash scripts/build-deps.sh "$target" | tail -n1)

# Found libraries are cached by CMake: a new dependency prefix needs a new
# configuration.
if [ -e "$build/CMakeCache.txt" ] &&
   ! grep -qxF "BUCKETCULL_DEPS_PREFIX:UNINITIALIZED=$prefix" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUCKETCULL_DEPS_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DBUCKETCULL_BENCH=OFF "${options[@]}" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" >&2

# What makes a Linux program run anywhere, checked on what was built.
if [ "$target" != x86_64-w64-mingw32 ]; then
  description=$(file -b "$build/$program")
  case $description in
    *"statically linked"*) ;;
    *) fail "$build/$program is not statically linked: $description" ;;
  esac
fi

if [ -n "$pack" ]; then
  mkdir -p "$pack"
  # A folder of its own, so that the one archive in it is this build's.
  rm -rf "$build/release"
  cpack -G "$generator" --config "$build/CPackConfig.cmake" -B "$build/release" >&2
  cp "$build"/release/bucketcull-* "$pack"/
  rm -rf "$build/release"
fi
echo "$build/$program"
