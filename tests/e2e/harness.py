"""Runs the built binary the way a user would, with a safe environment."""

import os
import subprocess
import tempfile

BIN = os.environ.get("BUCKETCULL_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "bucketcull")

# Throwaway credentials that only our fake servers accept.
TEST_KEY_ID = "AKIDEXAMPLE"
TEST_SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"


def base_env(home, extra=None, credentials=True):
    """A minimal environment: no proxy, no metadata service, a private HOME."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "AWS_EC2_METADATA_DISABLED": "true",
        "AWS_CONFIG_FILE": os.path.join(home, ".aws", "config"),
        "AWS_SHARED_CREDENTIALS_FILE": os.path.join(home, ".aws", "credentials"),
    }
    for name in ("SSL_CERT_FILE", "SSL_CERT_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    if credentials:
        env["AWS_ACCESS_KEY_ID"] = TEST_KEY_ID
        env["AWS_SECRET_ACCESS_KEY"] = TEST_SECRET
    env.update(extra or {})
    return env


def run(args, env=None, credentials=True, timeout=120, stdout=subprocess.PIPE, **kw):
    """Runs bucketcull with `args` (a list of str or bytes). Returns CompletedProcess
    with bytes stdout/stderr."""
    with tempfile.TemporaryDirectory() as home:
        full_env = base_env(home, env, credentials)
        return subprocess.run([BIN] + list(args), env=full_env, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=timeout, **kw)
