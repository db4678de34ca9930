"""moto_server (a real S3 implementation) on a free loopback port, for tests."""

import os
import shutil

from local_server import LocalServer, free_port

# Throwaway credentials: moto accepts any.
CREDENTIALS = {"aws_access_key_id": "testing", "aws_secret_access_key": "testing"}


def available():
    if not shutil.which("moto_server"):
        return False
    try:
        import boto3  # noqa: F401
        import moto  # noqa: F401
    except ImportError:
        return False
    return True


class MotoServer(LocalServer):
    """Starts moto_server on 127.0.0.1 and stops that process (by its handle) on exit."""

    CREDENTIALS = CREDENTIALS

    def __enter__(self):
        self.port = free_port()
        self.endpoint = "http://127.0.0.1:%d" % self.port
        env = dict(os.environ, AWS_EC2_METADATA_DISABLED="true")
        self.start(["moto_server", "-H", "127.0.0.1", "-p", str(self.port)], "moto_server", env)
        return self

    def all_keys(self, bucket):
        keys = []
        for page in self.client().get_paginator("list_objects_v2").paginate(Bucket=bucket):
            keys.extend(o["Key"] for o in page.get("Contents", []))
        return keys
