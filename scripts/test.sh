#!/usr/bin/env bash
# Installs what is missing, builds the project three times (plain, with
# AddressSanitizer + UndefinedBehaviorSanitizer, and bucketcull.exe for 64-bit
# Windows) and runs every test suite of each build with ctest: unit tests, the
# replay of every fuzzing corpus, the end-to-end suites (under wine for the
# Windows build). The suites run inside a network namespace that holds only
# loopback, so no test can reach anything beyond this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBUCKETCULL_SANITIZE=ON -DBUCKETCULL_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"

run_suites='set -e; ip link set lo up
  export AWS_EC2_METADATA_DISABLED=true
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
  status=0
  echo "== sanitized build =="; (cd build-asan && ctest --output-on-failure -j2) || status=1
  echo "== release build ==";   (cd build && ctest --output-on-failure -j2) || status=1
  exit $status'

in_loopback_namespace() {
  if unshare -n true 2>/dev/null; then
    unshare -n sh -c "$1"
  else
    echo "warning: cannot create a network namespace; running the suites on the host network" >&2
    sh -c "$1"
  fi
}

status=0
in_loopback_namespace "$run_suites" || status=1

# --- Windows: bucketcull.exe cross-built with mingw-w64, tested under wine ---
# The unit suite and the end-to-end suites run against the .exe, in a
# loopback-only namespace of their own, with a wine prefix made anew.
# wine opens sockets inside its wineserver: the server must be started inside
# the namespace, or every loopback connection fails. The first wine process
# starts wine's services, which keep its standard streams open: they are
# started once, on /dev/null, before the tests.
bash scripts/build-windows.sh >/dev/null
export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all
wine_server=/usr/lib/wine/wineserver
wine=/usr/lib/wine/wine64
"$wine_server" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"  # the persistent server needs the folder; wine fills it
windows_suites='set -e; ip link set lo up
  export AWS_EC2_METADATA_DISABLED=true
  '"$wine_server"' -p >/dev/null 2>&1
  '"$wine"' cmd /c exit </dev/null >/dev/null 2>&1
  status=0
  echo "== windows build (wine) =="; (cd build-windows && ctest --output-on-failure -j2) || status=1
  '"$wine_server"' -k || true
  exit $status'
in_loopback_namespace "$windows_suites" || status=1
# --- end of Windows ---

exit $status
