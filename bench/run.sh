#!/bin/sh
# Builds a Release bucketcull in build-bench and runs the benchmark against
# the boto3 script: python3 bench/run.py, with any arguments passed on.
# With --micro first, runs the Google Benchmark micro-benchmarks instead.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ "${1:-}" = "--micro" ]; then
  shift
  cmake --build build-bench -j2 --target micro_bench
  exec build-bench/micro_bench "$@"
fi
cmake --build build-bench -j2 --target bucketcull
exec python3 bench/run.py --bin build-bench/bucketcull "$@"
