"""s3rver (a Node.js S3 implementation, installed into tests/e2e/s3rver by
scripts/install-deps.sh) on a free loopback port, for tests."""

import os
import shutil
import tempfile

from local_server import LocalServer, free_port

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "s3rver", "node_modules", "s3rver", "bin", "s3rver.js")
# The only credentials s3rver accepts; it checks every signature.
CREDENTIALS = {"aws_access_key_id": "S3RVER", "aws_secret_access_key": "S3RVER"}


def available():
    if not shutil.which("node") or not os.path.exists(SCRIPT):
        return False
    try:
        import boto3  # noqa: F401
    except ImportError:
        return False
    return True


class S3rver(LocalServer):
    """Starts s3rver on 127.0.0.1 over a private data folder and stops that
    process (by its handle) on exit."""

    CREDENTIALS = CREDENTIALS

    def __enter__(self):
        self.data = tempfile.TemporaryDirectory()
        self.port = free_port()
        self.endpoint = "http://127.0.0.1:%d" % self.port
        # s3rver 3.7.1 makes its continuation tokens with DES, which the
        # OpenSSL 3 of Node.js 17 and later keeps in its legacy provider:
        # without it every truncated listing fails with InternalError.
        self.start(["node", "--openssl-legacy-provider", SCRIPT, "--directory", self.data.name,
                    "--address", "127.0.0.1", "--port", str(self.port), "--silent"], "s3rver")
        return self

    def __exit__(self, *exc):
        super().__exit__(*exc)
        self.data.cleanup()
