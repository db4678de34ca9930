#!/usr/bin/env bash
# Holds the C++ lines changed since a commit (main by default), committed or
# not, to .clang-format, with Debian 12's clang-format 14: prints the changes
# it would make and exits with 1 when there are some. Only the touched lines
# are looked at, so a change never reformats the rest of the tree. With --fix
# it makes those changes in the working tree instead. Run it before a commit.
# Usage: check-format.sh [--fix] [COMMIT]
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."

fix=0
if [ "${1:-}" = --fix ]; then
  fix=1
  shift
fi
base=${1:-main}
ensure_packages clang-format-14 git

format=(git clang-format-14 --binary clang-format-14)
if ((fix)); then
  "${format[@]}" --force "$base"
  exit 0
fi
# Version 14 exits with 0 either way: the diff it prints is the answer.
diff=$("${format[@]}" --diff "$base")
case $diff in
  "no modified files to format" | "clang-format did not modify any files") exit 0 ;;
esac
printf '%s\n' "$diff"
fail "lines changed since $base are not formatted as .clang-format says" \
  "(scripts/check-format.sh --fix $base formats them)"
