#!/usr/bin/env python3
"""Start-up cost: `--version` and a dry run of an empty bucket, for the static
release program against the Debian build, with /bin/true as the floor. Runs
alternate, so every program meets the same load; the table gives the median
wall time and CPU (user + sys, from wait4) of each.

    python3 bench/startup.py --static build-static-x86_64/bucketcull --debian build/bucketcull

The empty bucket is bench/stub_s3.py's, with no keys, on loopback.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run import BUCKET, REGION, Stub, child_env  # noqa: E402


def measure(argv, env):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read()
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed: %s" % (argv, err.decode(errors="replace")))
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--static", required=True, help="the static release program")
    parser.add_argument("--debian", required=True, help="the build against Debian's libraries")
    parser.add_argument("--reps", type=int, default=200, help="runs of each row")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        env = child_env(work)
        stub = Stub(0, work, False)
        try:
            stub.wait_ready()
            empty = ["--endpoint", stub.endpoint, "--region", REGION, "--bucket", BUCKET]
            rows = [("/bin/true", ["/bin/true"])]
            for name, program in (("static", args.static), ("Debian", args.debian)):
                rows.append(("%s --version" % name, [program, "--version"]))
            for name, program in (("static", args.static), ("Debian", args.debian)):
                rows.append(("%s, empty bucket" % name, [program] + empty))
            samples = {name: [] for name, _ in rows}
            for _ in range(args.reps):
                for name, argv in rows:
                    samples[name].append(measure(argv, env))
        finally:
            stub.stop()

    floor = statistics.median(w for w, _ in samples["/bin/true"])
    print("%-24s %10s %10s %12s" % ("", "wall ms", "CPU ms", "wall / true"))
    for name, _ in rows:
        wall = statistics.median(w for w, _ in samples[name])
        cpu = statistics.median(c for _, c in samples[name])
        print("%-24s %10.2f %10.2f %12.2f" % (name, wall * 1e3, cpu * 1e3, wall / floor))
    ratio = statistics.median(w for w, _ in samples["static --version"]) / floor
    print("target: static --version within 2x of /bin/true: %.2fx, %s"
          % (ratio, "holds" if ratio <= 2 else "MISSED"))


if __name__ == "__main__":
    main()
