"""Runs the built binary the way a user would, with a safe environment.

The binary may be a Windows build (a name ending in ".exe"), run under the
emulator named by BUCKETCULL_RUNNER (wine); the helpers below then give the
Windows form of what differs between the targets."""

import contextlib
import os
import subprocess
import tempfile

BIN = os.environ.get("BUCKETCULL_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "bucketcull")
RUNNER = os.environ.get("BUCKETCULL_RUNNER", "")
# The program runs in a root of its own that holds nothing else
# (empty_root.sh, the runner): no tool, no user database, no system file it
# may read.
EMPTY_ROOT = os.environ.get("BUCKETCULL_EMPTY_ROOT") == "1"
# A static Linux release build, packed as an archive rather than a Debian
# package.
STATIC = os.environ.get("BUCKETCULL_STATIC") == "1"
WINDOWS = BIN.endswith(".exe")
# The program name in usage lines: the last component of the path it was
# started with, as it is.
PROGRAM = os.path.basename(BIN)
# The operating-system word of the user-agent.
OS_FAMILY = "windows" if WINDOWS else "linux"
# A small Windows program the tests start in place of Unix tools and scripts
# (tests/fixtures/child_win.cpp); Windows builds only.
CHILD = os.environ.get("BUCKETCULL_TEST_CHILD", "")

# Throwaway credentials that only our fake servers accept.
TEST_KEY_ID = "AKIDEXAMPLE"
TEST_SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"


def command(args, program=None):
    """The command line that starts `program` (the binary by default)."""
    return ([RUNNER] if RUNNER else []) + [program or BIN] + list(args)


def native_path(path):
    """A path of this machine as the program sees it (wine's Z: drive)."""
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def profile_env(folder):
    """Variables that make `folder` the user's profile folder. Windows takes
    the known folder, which wine places under its prefix by the user's name;
    the name holds letters outside ASCII, so every run there also shows that
    such a folder is found."""
    if not WINDOWS:
        return {"HOME": folder}
    name = "t\u00ebst-" + os.path.basename(folder.rstrip("/"))
    users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
    link = os.path.join(users, name)
    if not os.path.lexists(link):
        os.makedirs(users, exist_ok=True)
        os.symlink(folder, link)
    return {"USER": name}


def base_env(home, extra=None, credentials=True):
    """A minimal environment: no proxy, no metadata service, a private
    profile folder."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "AWS_EC2_METADATA_DISABLED": "true",
        "AWS_CONFIG_FILE": native_path(os.path.join(home, ".aws", "config")),
        "AWS_SHARED_CREDENTIALS_FILE": native_path(os.path.join(home, ".aws", "credentials")),
    }
    env.update(profile_env(home))
    if WINDOWS:
        # wine turns the command line into UTF-16 from the locale's encoding.
        env["LANG"] = "C.UTF-8"
    for name in ("SSL_CERT_FILE", "SSL_CERT_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                 "WINEPREFIX", "WINEDEBUG", "WINESERVER", "BUCKETCULL_ROOT_TMP"):
        if name in os.environ:
            env[name] = os.environ[name]
    if credentials:
        env["AWS_ACCESS_KEY_ID"] = TEST_KEY_ID
        env["AWS_SECRET_ACCESS_KEY"] = TEST_SECRET
    env.update(extra or {})
    return env


def against(server, bucket, *extra, region=None):
    """The arguments that point the program at `bucket` of `server` (a test
    server: its endpoint, and its region unless `region` is given), then
    `extra`."""
    return ["--endpoint", server.endpoint, "--region", region or server.REGION,
            "--bucket", bucket] + list(extra)


def matched(keys):
    """What a run prints for the matched `keys` (str), in listing order."""
    return b"".join(b"Matched: " + k.encode() + b"\n" for k in keys)


def deletion_lines(count):
    """The progress lines of a purge of `count` objects that all succeed."""
    return b"".join(b"Deleting %d objects (out of %d remaining)... done.\n"
                    % (min(1000, count - done), count - done) for done in range(0, count, 1000))


def run(args, env=None, credentials=True, timeout=120, stdout=subprocess.PIPE, **kw):
    """Runs bucketcull with `args` (a list of str or bytes). Returns CompletedProcess
    with bytes stdout/stderr."""
    with tempfile.TemporaryDirectory() as home:
        full_env = base_env(home, env, credentials)
        return subprocess.run(command(args), env=full_env, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=timeout, **kw)


@contextlib.contextmanager
def started(args, env=None, credentials=True, program=None, stdout=subprocess.PIPE):
    """Starts `program` (bucketcull by default) with `args` and yields its Popen,
    with its standard streams as pipes (standard output `stdout` when given);
    a process still running at the end is killed."""
    with tempfile.TemporaryDirectory() as home:
        proc = subprocess.Popen(command(args, program), env=base_env(home, env, credentials),
                                stdin=subprocess.PIPE, stdout=stdout,
                                stderr=subprocess.PIPE)
        try:
            yield proc
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.communicate()
