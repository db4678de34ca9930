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
# runs the container image's suite. The suites run inside a network
# namespace that holds only loopback, so no test can reach anything beyond
# this machine; where such a namespace cannot be made, nothing runs. The last
# line sums up the three ctest runs; the status is 0 only if all passed.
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

# Runs the suites of one build folder in a namespace of their own; `prelude`
# (shell commands) runs first in it. ctest's output is kept in the folder
# for the summary at the end.
run_suites() {
  local dir=$1 prelude=${2:-:}
  echo "== $dir =="
  unshare -n sh -c 'set -e; ip link set lo up
    '"$prelude"'
    cd "$1"; shift; ctest --output-on-failure -j2 "$@"' sh "$dir" "${@:3}" |
    tee "$dir/test-summary.log"
}

status=0
run_suites build-asan || status=1
run_suites build || status=1

# wine opens sockets inside its wineserver: the server must be started inside
# the namespace, or every loopback connection fails. The first wine process
# starts wine's services, which keep its standard streams open: they are
# started once, on /dev/null, before the tests. wine's folder is the one the
# Windows build was configured with (cmake/mingw-w64-x86_64.cmake).
WINE_DIR=$(sed -n 's/^BUCKETCULL_WINE_DIR:PATH=//p' build-windows/CMakeCache.txt)
[ -x "$WINE_DIR/wine64" ] || fail "no wine64 in '$WINE_DIR' (BUCKETCULL_WINE_DIR of build-windows)"
export WINE_DIR WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all
"$WINE_DIR/wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"  # the persistent server needs the folder; wine fills it
run_suites build-windows '"$WINE_DIR/wineserver" -p >/dev/null 2>&1
  trap '\''"$WINE_DIR/wineserver" -k || true'\'' EXIT
  "$WINE_DIR/wine64" cmd /c exit </dev/null >/dev/null 2>&1' || status=1

# The static programs read no root of this machine's: the environment's
# SSL_CERT_FILE and SSL_CERT_DIR would name files the empty root lacks (tests
# that want a CA set them), and the files the tests write go to a folder of
# their own, the only one the root shares.
static_tmp=$(mktemp -d "${TMPDIR:-/tmp}/bucketcull-empty-root.XXXXXX")
at_exit 'rm -rf "$static_tmp"'
(unset SSL_CERT_FILE SSL_CERT_DIR; export TMPDIR=$static_tmp BUCKETCULL_ROOT_TMP=$static_tmp
  run_suites build-static-x86_64 : -R '^e2e_(test_(listing|deletion|transport|credentials|cli|hostile_xml|install)|image)$') ||
  status=1
run_suites build-static-aarch64 : -R '^e2e_emulated$' || status=1

# ctest's closing line of each build, and their sum in the same words.
passed=0 total=0
for dir in build-asan build build-windows build-static-x86_64 build-static-aarch64; do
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
