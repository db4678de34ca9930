#!/usr/bin/env bash
# Runs the ctest suites of one build folder inside a network namespace that
# holds only loopback, so that no test can reach anything beyond this
# machine; ctest's output is also kept in DIR/test-summary.log. What the
# build's cache says decides the rest: a Windows build's suites run under
# wine, whose server is started inside the namespace, and an empty-root
# build's get a folder of their own to share with the root.
# Usage: in-loopback.sh DIR [CTEST-ARGUMENT...]
source "$(dirname "$0")/lib.sh"
dir=${1:?usage: $0 DIR [CTEST-ARGUMENT...]}
shift
cache=$dir/CMakeCache.txt
[ -e "$cache" ] || fail "$dir is not a configured build folder (no CMakeCache.txt)"

if [ -z "${BUCKETCULL_IN_LOOPBACK:-}" ]; then
  unshare -n true 2>/dev/null || fail "cannot make a loopback-only network namespace (unshare -n)"
  BUCKETCULL_IN_LOOPBACK=1 exec unshare -n bash "$0" "$dir" "$@"
fi
ip link set lo up

wine_dir=$(sed -n 's/^BUCKETCULL_WINE_DIR:PATH=//p' "$cache")
if [ -n "$wine_dir" ]; then
  # wine opens sockets inside its wineserver: the server must be started
  # inside the namespace, or every loopback connection fails. The first wine
  # process starts wine's services, which keep its standard streams open:
  # they are started once, on /dev/null, before the tests.
  [ -x "$wine_dir/wine64" ] || fail "no wine64 in '$wine_dir' (BUCKETCULL_WINE_DIR of $dir)"
  export WINEPREFIX=$(cd "$dir" && pwd)/wineprefix WINEDEBUG=-all
  "$wine_dir/wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"  # the persistent server needs the folder; wine fills it
  "$wine_dir/wineserver" -p >/dev/null 2>&1
  at_exit '"$wine_dir/wineserver" -k || true'
  "$wine_dir/wine64" cmd /c exit </dev/null >/dev/null 2>&1
fi

if grep -qxF 'BUCKETCULL_EMPTY_ROOT:BOOL=ON' "$cache"; then
  # The program reads no root of this machine's: the environment's
  # SSL_CERT_FILE and SSL_CERT_DIR would name files the empty root lacks
  # (tests that want a CA set them), and the files the tests write go to a
  # folder of their own, the only one the root shares.
  unset SSL_CERT_FILE SSL_CERT_DIR
  BUCKETCULL_ROOT_TMP=$(mktemp -d "${TMPDIR:-/tmp}/bucketcull-empty-root.XXXXXX")
  export TMPDIR=$BUCKETCULL_ROOT_TMP BUCKETCULL_ROOT_TMP
  at_exit 'rm -rf "$BUCKETCULL_ROOT_TMP"'
fi

echo "== $dir =="
cd "$dir"
ctest --output-on-failure -j2 "$@" | tee test-summary.log
