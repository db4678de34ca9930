"""Ceph's RADOS Gateway (a production S3 implementation, Debian packages
ceph-mon, ceph-osd and radosgw) on loopback, for tests: one monitor, one
OSD that keeps its objects in memory, and the gateway, every file of theirs in
one temporary folder and every daemon stopped by its process handle.

Run alone, it starts a cluster, prints the endpoint and keys, and stops it when
standard input ends (Ctrl-D):

    unshare -n sh -c 'ip link set lo up; python3 tests/e2e/local_rgw.py'
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

from local_server import LocalServer, free_port

USER = "tester"
# Throwaway keys of the gateway's only user, made anew with every cluster.
CREDENTIALS = {"aws_access_key_id": "RGWTESTKEY0000000001",
               "aws_secret_access_key": "rgw-test-secret/0000000000000000000000001"}
PROGRAMS = ("ceph-mon", "ceph-osd", "radosgw", "radosgw-admin", "monmaptool", "ceph")


def available():
    if not all(shutil.which(p) for p in PROGRAMS):
        return False
    try:
        import boto3  # noqa: F401
    except ImportError:
        return False
    return True


CONFIG = """\
[global]
fsid = {fsid}
mon host = v2:127.0.0.1:{mon_port}
public addr = 127.0.0.1
cluster addr = 127.0.0.1
ms bind msgr1 = false
ms bind msgr2 = true
auth cluster required = none
auth service required = none
auth client required = none
# The gateway asks for an encrypted link to the monitor, which needs cephx.
ms mon client mode = crc
run dir = {dir}/run
admin socket = {dir}/run/$name.$pid.asok
pid file = {dir}/run/$name.pid
log file = {dir}/log/$name.log
crash dir = {dir}/crash
keyring = {dir}/keyring
log to stderr = false
err to stderr = false
osd pool default size = 1
osd pool default min size = 1
osd pool default pg autoscale mode = off
osd pool default pg num = 8
osd pool default pgp num = 8
osd crush chooseleaf type = 0
mon allow pool size one = true
mon warn on pool no redundancy = false
paxos propose interval = 0.01

[mon]
mon cluster log file = {dir}/log/$cluster.$channel.log
mon data = {dir}/mon/$name

[osd]
osd data = {dir}/osd/$id
osd objectstore = memstore
# Each placement group keeps a log of recent writes for recovering other
# copies; with one OSD there are none, and a short log saves a third of its memory.
osd min pg log entries = 10
osd max pg log entries = 10
osd pg log trim min = 10
memstore device bytes = 1073741824

[client.rgw]
rgw frontends = beast endpoint=127.0.0.1:{rgw_port}
rgw data = {dir}/rgw
"""


class Rgw(LocalServer):
    """Starts a one-OSD Ceph cluster and its gateway on 127.0.0.1 over a
    private folder; stops every daemon (by its handle) on exit."""

    CREDENTIALS = CREDENTIALS

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="rgw-")
        self.daemons = []
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        for sub in ("run", "log", "crash", "mon", "rgw"):
            os.makedirs(os.path.join(self.dir, sub))
        self.port = free_port()
        self.endpoint = "http://127.0.0.1:%d" % self.port
        self.conf = os.path.join(self.dir, "ceph.conf")
        fsid = str(uuid.uuid4())
        mon_port = free_port()
        with open(self.conf, "w") as f:
            f.write(CONFIG.format(fsid=fsid, mon_port=mon_port, rgw_port=self.port, dir=self.dir))
        self.env = dict(os.environ, CEPH_CONF=self.conf)
        monmap = os.path.join(self.dir, "monmap")
        self._tool(["monmaptool", "--create", "--fsid", fsid, "--addv", "a",
                    "[v2:127.0.0.1:%d]" % mon_port, monmap])
        self._tool(["ceph-mon", "-c", self.conf, "--mkfs", "-i", "a", "--monmap", monmap])
        self._daemon(["ceph-mon", "-c", self.conf, "-f", "-i", "a"])
        osd_uuid = str(uuid.uuid4())
        osd_id = self._tool(["ceph", "-c", self.conf, "osd", "new", osd_uuid]).strip()
        os.makedirs(os.path.join(self.dir, "osd", osd_id))
        self._tool(["ceph-osd", "-c", self.conf, "-i", osd_id, "--mkfs", "--osd-uuid", osd_uuid])
        self._daemon(["ceph-osd", "-c", self.conf, "-f", "-i", osd_id])
        # The gateway creates its pools when it starts: with no OSD up yet it
        # would wait for them far longer than the OSD takes to come up.
        self._wait_osd_up()
        self._daemon(["radosgw", "-c", self.conf, "-f", "-n", "client.rgw"])
        self._tool(["radosgw-admin", "-c", self.conf, "user", "create", "--uid", USER,
                    "--display-name", USER,
                    "--access-key", CREDENTIALS["aws_access_key_id"],
                    "--secret", CREDENTIALS["aws_secret_access_key"]], timeout=60)
        self._wait_signed_answer()

    def _tool(self, argv, timeout=30):
        r = subprocess.run(argv, env=self.env, cwd=self.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=timeout)
        if r.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (" ".join(argv[:3]), r.returncode, r.stderr))
        return r.stdout

    def _daemon(self, argv):
        self.daemons.append(subprocess.Popen(argv, env=self.env, cwd=self.dir,
                                             stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def _check_daemons(self):
        for d in self.daemons:
            if d.poll() is not None:
                raise self._failure("%s ended with status %d" % (d.args[0], d.returncode))

    def _wait_osd_up(self):
        import json
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self._check_daemons()
            stat = json.loads(self._tool(["ceph", "-c", self.conf, "osd", "stat", "-f", "json"]))
            if stat.get("num_up_osds") == 1:
                return
            time.sleep(0.2)
        raise self._failure("the OSD did not come up")

    def _wait_signed_answer(self):
        from botocore.exceptions import BotoCoreError, ClientError
        s3 = self.client()
        deadline = time.monotonic() + 60
        while True:
            self._check_daemons()
            try:
                s3.list_buckets()
                return
            except (BotoCoreError, ClientError):
                if time.monotonic() > deadline:
                    raise self._failure("the gateway did not answer")
                time.sleep(0.1)

    def _failure(self, what):
        """An error that carries the end of every daemon's log, since the
        folder that holds them goes away with the cluster."""
        logs = os.path.join(self.dir, "log")
        tails = []
        for name in sorted(os.listdir(logs)):
            with open(os.path.join(logs, name), errors="replace") as f:
                tails.append("--- %s\n%s" % (name, "".join(f.readlines()[-10:])))
        return RuntimeError(what + "\n" + "".join(tails))

    def __exit__(self, *exc):
        # The gateway first, the monitor last: the others report to it.
        for d in reversed(self.daemons):
            d.terminate()
            try:
                d.wait(timeout=10)
            except subprocess.TimeoutExpired:
                d.kill()
                d.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


if __name__ == "__main__":
    started = time.monotonic()
    with Rgw() as rgw:
        print("endpoint:", rgw.endpoint)
        print("access key id:", CREDENTIALS["aws_access_key_id"])
        print("secret access key:", CREDENTIALS["aws_secret_access_key"])
        print("ready in %.1f s; state in %s; Ctrl-D stops it" % (time.monotonic() - started, rgw.dir))
        sys.stdout.flush()
        sys.stdin.read()
