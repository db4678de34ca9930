#!/usr/bin/env bash
# Fuzzes one harness of tests/fuzz for a given time:
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET is a harness name (list_page, delete_response, error_document,
# delete_body, credentials_file, credentials_json, rfc3339, args, regex).
# Builds the harnesses with clang 19, libFuzzer, ASan and UBSan in
# build-fuzz, starts from the seed corpus in tests/fuzz/corpus/TARGET, keeps
# what it learns in build-fuzz/corpus/TARGET and writes a failing input to
# build-fuzz/findings/. Runs at a low priority: it is meant to share the machine.
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2
seeds=tests/fuzz/corpus/$target
if [ ! -d "$seeds" ]; then
  echo "$0: no harness named $target (no $seeds)" >&2
  exit 2
fi

# Two runs started together build one after the other, not over each other.
mkdir -p build-fuzz
exec 9>build-fuzz/.build-lock
flock 9
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
  -DBUCKETCULL_FUZZ=ON -DBUCKETCULL_BENCH=OFF >/dev/null
nice -n 10 cmake --build build-fuzz -j2 --target "fuzz_$target"
flock -u 9

mkdir -p "build-fuzz/corpus/$target" build-fuzz/findings
options=(-max_total_time="$seconds" -print_final_stats=1 -max_len=8192 -timeout=10
         -artifact_prefix="build-fuzz/findings/$target-")
case $target in
  list_page | delete_response | error_document) options+=(-dict=tests/fuzz/xml.dict) ;;
esac
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
nice -n 10 "build-fuzz/tests/fuzz_$target" "${options[@]}" "$@" "build-fuzz/corpus/$target" "$seeds"
