"""A server process of a test's own on a free loopback port: started, waited
for until it accepts connections, and stopped by its process handle."""

import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LocalServer:
    """Base of the context managers that run an S3 server: a subclass sets
    `CREDENTIALS` (what the server accepts), and `self.port` and
    `self.endpoint` in its `__enter__`, which starts the server (with `start`
    when it is one process). The program reaches it with `REGION` and
    `program_env()`."""

    CREDENTIALS = {}
    REGION = "us-east-1"

    def client(self, **credentials):
        """A boto3 client of the server; its own credentials unless others are given."""
        import boto3
        from botocore.config import Config
        return boto3.client("s3", endpoint_url=self.endpoint, region_name=self.REGION,
                            config=Config(s3={"addressing_style": "path"},
                                          retries={"max_attempts": 1}),
                            **(credentials or self.CREDENTIALS))

    def program_env(self):
        """The environment that gives the program the server's credentials."""
        return {"AWS_ACCESS_KEY_ID": self.CREDENTIALS["aws_access_key_id"],
                "AWS_SECRET_ACCESS_KEY": self.CREDENTIALS["aws_secret_access_key"]}

    def start(self, argv, name, env=None):
        self.process = subprocess.Popen(argv, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, env=env)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.__exit__()
                    raise RuntimeError(name + " did not start")
                time.sleep(0.1)

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
