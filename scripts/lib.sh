# Sourced by the scripts of this folder: strict mode that says what failed,
# clean-up at exit, and the one way they install Debian packages.

set -eEuo pipefail
# A step that fails names itself: the script ends with its file, line and
# command instead of in silence.
trap 'status=$?
echo "error: ${BASH_SOURCE[0]##*/}, line $LINENO: \"$BASH_COMMAND\" failed (status $status)" >&2
exit $status' ERR

# Commands run when the script exits, in the order they were added.
exit_actions=()
at_exit() { exit_actions+=("$1"); }
run_exit_actions() {
  local action
  for action in "${exit_actions[@]}"; do eval "$action" || true; done
}
trap run_exit_actions EXIT

fail() {
  echo "error: $*" >&2
  exit 1
}

# State shared by the scripts of one run (the outermost one makes it, the
# scripts it starts inherit it): lets apt-get update run once per run.
if [ -z "${BUCKETCULL_RUN_DIR:-}" ] || [ ! -d "$BUCKETCULL_RUN_DIR" ]; then
  BUCKETCULL_RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/bucketcull-run.XXXXXX")
  export BUCKETCULL_RUN_DIR
  at_exit 'rm -rf "$BUCKETCULL_RUN_DIR"'
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    fail "needs root to run: $* (run as root, or install sudo)"
  fi
}

# apt-get update, unless this run did it already; --again after the source
# lists changed.
apt_update() {
  local stamp=$BUCKETCULL_RUN_DIR/apt-updated
  if [ "${1:-}" != --again ] && [ -e "$stamp" ]; then return 0; fi
  echo "Updating the package lists" >&2
  as_root apt-get update -qq || fail "apt-get update failed"
  touch "$stamp"
}

# Installs those of the given Debian packages that are not installed, with
# one query for all of them (each query costs a noticeable part of a second).
ensure_packages() {
  local listed status=0 p
  # dpkg-query lists what it knows and exits with 1 when some package is
  # unknown or was never installed: that case is the reason to ask.
  listed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "$@" 2>/dev/null) || status=$?
  ((status <= 1)) || fail "dpkg-query could not read the package database (status $status)"
  local missing=()
  for p in "$@"; do
    grep -qxF "$p installed" <<<"$listed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}" >&2
  apt_update
  local log=$BUCKETCULL_RUN_DIR/apt-install.log
  if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    fail "could not install: ${missing[*]}"
  fi
}
