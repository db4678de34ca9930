#!/usr/bin/env python3
"""Runs bucketcull and a boto3 script against the same stub S3 on loopback,
alternating, and prints wall time, CPU, peak RSS and requests of each, the
ratios between them and whether the targets hold. With --baseline, another
bucketcull build takes the boto3 script's place, so two builds are compared
under the same load.

    python3 bench/run.py [--bin build-bench/bucketcull] [--reps 3] [--quick]
    python3 bench/run.py --no-peer --baseline /tmp/old/bucketcull

bench/run.sh builds a Release binary first and then runs this.
"""

import argparse
import fcntl
import json
import os
import pty
import resource
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import stub_s3  # noqa: E402

BUCKET = "bench"
REGION = "us-east-1"
TIME = "/usr/bin/time"
CHILD_TIMEOUT = 900  # seconds; a run that takes longer is killed and reported


class Stub:
    """One stub server process, started and stopped by its handle."""

    def __init__(self, keys, workdir, allow_unsigned):
        self.keys = keys
        self.port_file = os.path.join(workdir, "port-%d" % keys)
        # glibc moves its mmap and trim thresholds as blocks are freed; with
        # the stub's page-sized buffers that made every other run of the same
        # client fault in some 70,000 fresh pages (three times the stub's CPU,
        # twice the wall time of a large purge). Fixed thresholds keep the
        # stub's cost the same from one run to the next.
        env = dict(os.environ, MALLOC_MMAP_THRESHOLD_=str(16 << 20),
                   MALLOC_TRIM_THRESHOLD_=str(1 << 30))
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "stub_s3.py"), "--keys", str(keys),
             "--bucket", BUCKET, "--port-file", self.port_file]
            + (["--allow-unsigned"] if allow_unsigned else []),
            stdin=subprocess.DEVNULL, env=env)
        self.port = None

    def wait_ready(self, timeout=300):
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.port_file):
            if self.proc.poll() is not None:
                raise RuntimeError("stub for %d keys exited with %d" % (self.keys, self.proc.returncode))
            if time.monotonic() > deadline:
                raise RuntimeError("stub for %d keys did not start" % self.keys)
            time.sleep(0.1)
        with open(self.port_file) as f:
            self.port = int(f.read())

    @property
    def endpoint(self):
        return "http://127.0.0.1:%d" % self.port

    def call(self, path, method="GET"):
        request = urllib.request.Request(self.endpoint + path, method=method,
                                         data=b"" if method == "POST" else None)
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.read()

    def reset(self):
        self.call("/__reset", "POST")

    def stats(self):
        return json.loads(self.call("/__stats"))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def child_env(home):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "LANG": "C.UTF-8",
        "AWS_EC2_METADATA_DISABLED": "true",
        "AWS_CONFIG_FILE": os.path.join(home, "no-config"),
        "AWS_SHARED_CREDENTIALS_FILE": os.path.join(home, "no-credentials"),
        "AWS_ACCESS_KEY_ID": "AKIDBENCHEXAMPLE",
        "AWS_SECRET_ACCESS_KEY": "bench/secret/that/only/the/stub/sees",
    }
    for name in ("PYTHONPATH", "PYENV_VERSION", "PYENV_ROOT"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def run_child(argv, env, to_pipe, stderr="pipe"):
    """Runs argv; gives (status, wall seconds, cpu seconds, peak RSS in MB, stdout
    lines, last stdout line). With to_pipe the parent reads standard output
    through a pipe (and counts its lines), else it goes to /dev/null.
    Standard error is a pipe the parent reads, /dev/null ("null"), or a
    pseudo-terminal 80 columns wide ("terminal", with TERM=xterm), where the
    program draws its status line."""
    out_fd = subprocess.PIPE if to_pipe else subprocess.DEVNULL
    terminal = None
    if stderr == "terminal":
        terminal = pty.openpty()
        fcntl.ioctl(terminal[1], termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        env = dict(env, TERM="xterm")
        err_fd = terminal[1]
    else:
        err_fd = subprocess.PIPE if stderr == "pipe" else subprocess.DEVNULL
    # The peak RSS comes from GNU time, which forks the child from its own
    # small process. A child spawned straight from this script would report
    # this script's peak as its own: Linux carries the high-water mark of the
    # address space a process leaves at exec, and Python spawns with vfork.
    # CPU still comes from wait4, in microseconds; time adds about a
    # millisecond of its own.
    rss_fd, rss_path = tempfile.mkstemp(prefix="bench-rss-")
    os.close(rss_fd)
    argv = [TIME, "-f", "%M", "-o", rss_path, "--"] + list(argv)
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out_fd,
                            stderr=err_fd, start_new_session=True)
    killer = threading.Timer(CHILD_TIMEOUT, lambda: os.killpg(proc.pid, signal.SIGKILL))
    killer.start()
    lines, last, err = 0, b"", []
    if terminal:
        os.close(terminal[1])
        drain_err = threading.Thread(target=drain_terminal, args=(terminal[0], err))
    else:
        drain_err = threading.Thread(
            target=lambda: err.append(proc.stderr.read() if proc.stderr else b""))
    drain_err.start()
    if to_pipe:
        tail = b""
        while True:
            chunk = proc.stdout.read1(1 << 16)
            if not chunk:
                break
            lines += chunk.count(b"\n")
            tail = (tail + chunk)[-4096:]
        last = tail.rstrip(b"\n").rsplit(b"\n", 1)[-1]
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    killer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    drain_err.join()
    if proc.stdout:
        proc.stdout.close()
    if proc.stderr:
        proc.stderr.close()
    if terminal:
        os.close(terminal[0])
    with open(rss_path) as rss_file:
        rss_kb = int(rss_file.read().split()[-1])
    os.unlink(rss_path)
    return {
        "status": proc.returncode,
        "wall": wall,
        "cpu": usage.ru_utime + usage.ru_stime,
        "user": usage.ru_utime,
        "sys": usage.ru_stime,
        "rss_mb": rss_kb / 1024.0,
        "lines": lines,
        "last": last.decode(errors="replace"),
        "stderr": b"".join(err).decode(errors="replace")[-2000:],
    }


def drain_terminal(master, into):
    """Reads a pseudo-terminal until its other end is closed; keeps the end."""
    tail = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the child's end is closed
            break
        if not chunk:
            break
        tail = (tail + chunk)[-4096:]
    into.append(tail)


def closed_pipe_check(binary, stub, env):
    """Standard output is a pipe nobody reads: the run must end with status 101
    at its first write, before it sends a second request."""
    stub.reset()
    read_end, write_end = os.pipe()
    os.close(read_end)
    proc = subprocess.Popen(tool_argv("bucketcull", binary, stub.endpoint, True), env=env,
                            stdin=subprocess.DEVNULL, stdout=write_end,
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        status = proc.wait(CHILD_TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return ["closed pipe: the run did not end"]
    stats = stub.stats()
    problems = []
    if status != 101:
        problems.append("closed pipe: exit status %d, expected 101" % status)
    if stats["requests"] != 1:
        problems.append("closed pipe: %d requests, expected 1" % stats["requests"])
    return problems


def tool_argv(tool, binary, endpoint, delete):
    if tool in ("bucketcull", "baseline", "terminal"):
        argv = [binary, "--bucket", BUCKET, "--endpoint", endpoint, "--region", REGION,
                "--regex", stub_s3.BENCH_REGEX]
        if delete:
            argv.append("--actually-delete-objects")
        return argv
    argv = [sys.executable, os.path.join(HERE, "peer_boto3.py"), "--bucket", BUCKET,
            "--endpoint", endpoint, "--region", REGION, "--regex", stub_s3.BENCH_REGEX]
    if delete:
        argv.append("--delete")
    return argv


def check(job, stub_stats, result, tool):
    """Correctness of one run; gives a list of problems."""
    problems = []
    if result["status"] != 0:
        problems.append("exit status %d: %s" % (result["status"], result["stderr"].strip()[-300:]))
    pages = max(1, -(-stub_stats["keys"] // 1000))
    batches = -(-stub_stats["matching"] // 1000) if job["delete"] else 0
    if stub_stats["list_requests"] != pages:
        problems.append("%d listing requests, expected %d" % (stub_stats["list_requests"], pages))
    if stub_stats["delete_requests"] != batches:
        problems.append("%d delete requests, expected %d" % (stub_stats["delete_requests"], batches))
    if stub_stats["bad_requests"]:
        problems.append("stub rejected %d requests: %s" % (stub_stats["bad_requests"],
                                                           stub_stats["errors"][:3]))
    if tool != "peer" and stub_stats["unexpected_params"]:
        problems.append("listing requests with unexpected query parameters")
    if job["delete"]:
        if stub_stats["wrong_deletes"] or stub_stats["repeated_deletes"]:
            problems.append("asked to delete %d non-matching and %d repeated keys" %
                            (stub_stats["wrong_deletes"], stub_stats["repeated_deletes"]))
        if not stub_stats["deleted_all_matching"]:
            problems.append("not every matching key was deleted")
    if job["pipe"]:
        expected_lines = stub_stats["matching"] + 1 + batches
        if result["lines"] != expected_lines:
            problems.append("%d output lines, expected %d" % (result["lines"], expected_lines))
        if not job["delete"]:
            want = "Matched %d objects (%s)" % (stub_stats["matching"],
                                                size_text(stub_stats["matched_size"]))
            if result["last"] != want:
                problems.append("summary %r, expected %r" % (result["last"], want))
    return problems


def size_text(total):
    for power, unit in ((70, "ZiB"), (60, "EiB"), (50, "PiB"), (40, "TiB"), (30, "GiB"),
                        (20, "MiB"), (10, "KiB")):
        if total > 1 << power:
            return "%.2f %s" % (float(total) / (1 << power), unit)
    return "%d B" % total


def fmt_ratio(a, b):
    return "%.3f" % (a / b) if b else "-"


def main():
    parser = argparse.ArgumentParser(description="bucketcull against a boto3 script")
    parser.add_argument("--bin", help="the bucketcull binary (default build-bench, else build)")
    parser.add_argument("--reps", type=int,
                        help="repetitions of every run (3; 1 with --quick)")
    parser.add_argument("--quick", action="store_true",
                        help="10,000 and 100,000 keys, one repetition: a smoke run")
    parser.add_argument("--no-peer", action="store_true", help="run bucketcull only")
    parser.add_argument("--baseline", help="another bucketcull binary to run beside --bin")
    parser.add_argument("--no-large", action="store_true",
                        help="leave out the runs at 10,000,000 and 6,000,000 keys")
    parser.add_argument("--console-only", action="store_true",
                        help="only the dry run of 10,000,000 keys (1,000,000 with --no-large) "
                             "with standard error on a terminal against /dev/null")
    parser.add_argument("--json", help="write every measurement to this file")
    parser.add_argument("--allow-unsigned", action="store_true",
                        help="let the stub accept unsigned requests (a client without signing)")
    args = parser.parse_args()

    binary = args.bin
    if not binary:
        for candidate in ("build-bench/bucketcull", "build/bucketcull"):
            if os.access(os.path.join(ROOT, candidate), os.X_OK):
                binary = os.path.join(ROOT, candidate)
                break
    if not binary or not os.access(binary, os.X_OK):
        sys.exit("no bucketcull binary; build one (bench/run.sh does) or pass --bin")
    binary = os.path.abspath(binary)

    small, large = (10_000, 100_000) if args.quick else (100_000, 1_000_000)
    # Buckets that outgrow memory: the list of a purge goes past its budget
    # at about 1,200,000 matched keys of this stub.
    huge_dry, huge_purge = (200_000, 300_000) if args.quick else (10_000_000, 6_000_000)
    reps = args.reps or (1 if args.quick else 3)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    tools = ["bucketcull"] + (["baseline"] if baseline else []) + ([] if args.no_peer else ["peer"])
    jobs = [
        {"name": "dry run %d" % small, "keys": small, "delete": False, "pipe": False},
        {"name": "dry run %d, pipe" % small, "keys": small, "delete": False, "pipe": True},
        {"name": "purge %d" % small, "keys": small, "delete": True, "pipe": False},
        {"name": "dry run %d" % large, "keys": large, "delete": False, "pipe": False},
    ]
    # The status line's cost: the same dry run with standard error on
    # /dev/null ("bucketcull") and on a terminal ("terminal"), alternating.
    # The status appears only after a second, which a quiet machine's dry run
    # of 1,000,000 keys does not last: the large bucket's run draws it.
    console_keys = large if args.no_large else huge_dry
    console_job = {"name": "dry run %d, stderr null/terminal" % console_keys, "keys": console_keys,
                   "delete": False, "pipe": False, "console": True}
    jobs.append(console_job)
    if args.console_only:
        jobs = [console_job]
    elif not args.no_large:
        # The boto3 script would take hours here.
        jobs += [
            {"name": "dry run %d" % huge_dry, "keys": huge_dry, "delete": False, "pipe": False,
             "no_peer": True},
            {"name": "purge %d" % huge_purge, "keys": huge_purge, "delete": True, "pipe": False,
             "no_peer": True},
        ]

    results = []
    with tempfile.TemporaryDirectory(prefix="bucketcull-bench-") as work:
        home = os.path.join(work, "home")
        os.mkdir(home)
        env = child_env(home)
        stubs = {n: Stub(n, work, args.allow_unsigned) for n in sorted({j["keys"] for j in jobs})}
        try:
            print("rendering %s keys in the stubs..." % " and ".join(str(n) for n in stubs),
                  file=sys.stderr, flush=True)
            for stub in stubs.values():
                stub.wait_ready()
            for job in jobs:
                stub = stubs[job["keys"]]
                job_tools = [t for t in tools if not (t == "peer" and job.get("no_peer"))]
                if job.get("console"):
                    job_tools = ["bucketcull", "terminal"]
                for rep in range(reps):
                    order = job_tools if rep % 2 == 0 else job_tools[::-1]
                    for tool in order:
                        stub.reset()
                        argv = tool_argv(tool, baseline if tool == "baseline" else binary,
                                         stub.endpoint, job["delete"])
                        stderr = "pipe"
                        if job.get("console"):
                            stderr = "terminal" if tool == "terminal" else "null"
                        result = run_child(argv, env, job["pipe"], stderr)
                        result["status_drawn"] = "Listed " in result["stderr"]
                        stats = stub.stats()
                        result.update(job=job["name"], tool=tool, rep=rep,
                                      requests=stats["requests"], stub_cpu=stats["cpu"],
                                      matched_key_bytes=stats["matched_key_bytes"],
                                      expect_100=stats["expect_100"],
                                      connections=stats["connections"])
                        result["problems"] = check(job, stats, result, tool)
                        results.append(result)
                        print("  %-22s %-10s rep %d: wall %.3f s, cpu %.3f s, rss %.1f MB%s" % (
                            job["name"], tool, rep, result["wall"], result["cpu"],
                            result["rss_mb"],
                            "" if not result["problems"] else "  PROBLEMS: %s" % result["problems"]),
                            file=sys.stderr, flush=True)
            pipe_problems = [] if args.console_only else closed_pipe_check(binary, stubs[small],
                                                                            env)
        finally:
            for stub in stubs.values():
                stub.stop()

    if not args.console_only:
        results.append({"job": "closed pipe", "tool": "bucketcull", "rep": 0,
                        "problems": pipe_problems})
        print("  closed standard output: %s" % ("; ".join(pipe_problems) or
                                                 "status 101 after one request"), file=sys.stderr)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    return report(results, jobs, tools, small, large, huge_dry, huge_purge)


def report(results, jobs, tools, small, large, huge_dry, huge_purge):
    def pick(job, tool):
        return [r for r in results if r["job"] == job.get("name") and r["tool"] == tool]

    def med(rows, field):
        return statistics.median(r[field] for r in rows)

    print()
    print("Medians of %d repetitions; CPU = user + sys of the client process; RSS = peak."
          % len(pick(jobs[0], tools[0])))
    print()
    print("| run | tool | wall s | CPU s | CPU s, best | user s | sys s | peak RSS MB | requests "
          "| stub CPU s |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for job in jobs:
        for tool in tools + ["terminal"]:
            rows = pick(job, tool)
            if not rows:
                continue
            print("| %s | %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.1f | %d | %.3f |" % (
                job["name"], tool, med(rows, "wall"), med(rows, "cpu"),
                min(r["cpu"] for r in rows), med(rows, "user"),
                med(rows, "sys"), med(rows, "rss_mb"), max(r["requests"] for r in rows),
                med(rows, "stub_cpu")))
    for other in [t for t in tools if t != "bucketcull" and len(jobs) > 1]:
        print()
        print("| run | wall bucketcull/%s | CPU bucketcull/%s | RSS bucketcull/%s | CPU %s/bucketcull |"
              % (other, other, other, other))
        print("|---|---:|---:|---:|---:|")
        for job in jobs:
            b, p = pick(job, "bucketcull"), pick(job, other)
            if not p:
                continue
            print("| %s | %s | %s | %s | %.2fx |" % (
                job["name"], fmt_ratio(med(b, "wall"), med(p, "wall")),
                fmt_ratio(med(b, "cpu"), med(p, "cpu")),
                fmt_ratio(med(b, "rss_mb"), med(p, "rss_mb")),
                med(p, "cpu") / max(med(b, "cpu"), 1e-9)))

    problems = [(r["job"], r["tool"], r["rep"], p) for r in results for p in r["problems"]
                if r["tool"] != "baseline"]
    print()
    for job, tool, rep, problem in problems:
        print("PROBLEM %s / %s / rep %d: %s" % (job, tool, rep, problem))
    if any(r.get("expect_100") for r in results if r["tool"] == "bucketcull"):
        print("note: bucketcull sent 'Expect: 100-continue' (one extra round trip per batch)")

    print("Targets (bucketcull, medians):")
    ok = not problems
    by_name = {j["name"]: j for j in jobs}

    def target(text, holds):
        nonlocal ok
        ok = ok and holds
        print("  [%s] %s" % ("ok" if holds else "MISSED", text))

    for job in [j for j in jobs if j.get("console")]:
        null, tty = pick(job, "bucketcull"), pick(job, "terminal")
        drawn = sum(r["status_drawn"] for r in tty)
        print("  the status line was drawn in %d of %d runs on the terminal" % (drawn, len(tty)))
        target("%s: CPU on a terminal %.3f s <= 1.03 x CPU on /dev/null %.3f s (%+.1f %%)" % (
            job["name"], med(tty, "cpu"), med(null, "cpu"),
            100 * (med(tty, "cpu") / med(null, "cpu") - 1)),
            med(tty, "cpu") <= 1.03 * med(null, "cpu"))
    if len(jobs) == 1:
        print("all targets hold" if ok else "NOT all targets hold")
        return 0 if ok else 1

    dry_large = pick(by_name["dry run %d" % large], "bucketcull")
    purge = pick(by_name["purge %d" % small], "bucketcull")

    if large == 1_000_000:
        cpu = med(dry_large, "cpu")
        target("dry run %d: client CPU %.3f s <= 1.00 s" % (large, cpu), cpu <= 1.0)
        cpu = med(purge, "cpu")
        target("purge %d: client CPU %.3f s <= 0.150 s" % (small, cpu), cpu <= 0.15)
    else:
        print("  (a quick run: the CPU and memory targets apply to the full sizes only)")
    want = -(-small // 1000) + -(-small // 2 // 1000)
    got = max(r["requests"] for r in purge)
    target("purge %d: %d requests = %d listing pages + %d batches" % (
        small, got, -(-small // 1000), -(-small // 2 // 1000)), got == want)
    if large == 1_000_000:
        for rows in (dry_large, pick(by_name.get("dry run %d" % huge_dry, {}), "bucketcull")):
            if rows:
                rss = med(rows, "rss_mb")
                target("%s: peak RSS %.1f MB <= 24 MB" % (rows[0]["job"], rss), rss <= 24)
        rows = pick(by_name.get("purge %d" % huge_purge, {}), "bucketcull")
        if rows:
            rss = med(rows, "rss_mb")
            target("%s: peak RSS %.1f MB <= 96 MB" % (rows[0]["job"], rss), rss <= 96)
    for job in jobs:
        rows = pick(job, "bucketcull")
        wall, budget = med(rows, "wall"), med(rows, "stub_cpu") + med(rows, "cpu")
        target("%s: wall %.3f s <= 1.1 x (stub %.3f s + client %.3f s) = %.3f s" % (
            job["name"], wall, med(rows, "stub_cpu"), med(rows, "cpu"), 1.1 * budget),
            wall <= 1.1 * budget)
    print("all targets hold" if ok else "NOT all targets hold")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
