#!/usr/bin/env bash
# Installs what is missing (scripts/install-deps.sh), builds the project
# plain (build/) and with AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan/), has scripts/release.sh make every release file in dist/
# (among them bucketcull.exe for 64-bit Windows, in build-windows/, and the
# static Linux programs, in build-static-x86_64/ and build-static-aarch64/),
# and runs every test suite of each build with ctest: unit tests, the replay
# of every fuzzing corpus, the end-to-end suites (the Windows build's under
# wine). The static programs run the suites that need no server of this
# machine's: the x86_64 one in an empty root, the aarch64 one, under qemu,
# a few cases that show the same program works there; the x86_64 build also
# runs the container image's suite (scripts/build-target.sh chooses them).
# The suites run inside a network namespace that holds only loopback, so no
# test can reach anything beyond this machine; where such a namespace cannot
# be made, nothing runs. The last lines give each build's ctest result and
# their sum; the status is 0 only if all passed.
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."

if ! unshare -n true 2>/dev/null; then
  fail "cannot make a loopback-only network namespace (unshare -n; run as root or allow" \
    "unprivileged user namespaces): the tests are not run on the host network"
fi

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBUCKETCULL_SANITIZE=ON -DBUCKETCULL_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
bash scripts/release.sh >/dev/null

export AWS_EC2_METADATA_DISABLED=true
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1

# Each build's cache says which suites it runs, and how (scripts/in-loopback.sh).
builds=(build-asan build build-windows build-static-x86_64 build-static-aarch64)
status=0
for dir in "${builds[@]}"; do
  rm -f "$dir/test-summary.log"
  bash scripts/in-loopback.sh "$dir" || status=1
done

# ctest's closing line of each build, and their sum in the same words.
passed=0 total=0
for dir in "${builds[@]}"; do
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+$' "$dir/test-summary.log" 2>/dev/null |
    tail -n1 || true)
  if [ -z "$line" ]; then
    echo "$dir: ctest gave no closing line" >&2
    status=1
    continue
  fi
  echo "$dir: $line"
  read -r _ _ _ failed _ _ _ _ count <<<"$line"
  passed=$((passed + count - failed)) total=$((total + count))
done
((passed == total)) || status=1
echo "all builds: $((total ? passed * 100 / total : 0))% tests passed, $((total - passed)) tests failed out of $total"
exit $status
