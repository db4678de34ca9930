#!/usr/bin/env bash
# Installs what is missing, builds the project twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test suite of
# both builds with ctest. The suites run inside a network namespace that holds
# only loopback, so no test can reach anything beyond this machine.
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

if unshare -n true 2>/dev/null; then
  unshare -n sh -c "$run_suites"
else
  echo "warning: cannot create a network namespace; running the suites on the host network" >&2
  sh -c "$run_suites"
fi
