"""The container image (scripts/build-image.sh): each architecture's image,
taken from the OCI archive and unpacked as a runtime would, runs its program
as its config says (entrypoint, user, environment, working folder) inside a
root made of that image alone (bubblewrap), against a TLS fake server whose
CA is added to the bundle the image carries. The arm64 image runs under
qemu-aarch64.

BUCKETCULL_IMAGE names the archive; the static release archives it was made
from lie beside it (dist/ of scripts/release.sh)."""

import glob
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from fake_s3 import Bucket, FakeS3
from test_transport import make_ca, make_server_cert

IMAGE = os.environ.get("BUCKETCULL_IMAGE", "")
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# A policy that lets skopeo copy between local layouts, with no signature.
POLICY = '{"default":[{"type":"insecureAcceptAnything"}]}'


def skopeo(workdir, *args):
    policy = os.path.join(workdir, "policy.json")
    with open(policy, "w") as f:
        f.write(POLICY)
    return subprocess.run(["skopeo", "--policy", policy] + list(args), check=True,
                          capture_output=True).stdout


def tag(archive):
    """The one tag of an OCI archive."""
    return "oci-archive:%s:%s" % (archive, os.path.basename(archive).split("-")[1])


def index_of(archive):
    """The raw image index of an OCI archive, and its digest."""
    with tempfile.TemporaryDirectory() as work:
        raw = skopeo(work, "inspect", "--raw", tag(archive))
    return json.loads(raw), "sha256:" + hashlib.sha256(raw).hexdigest()


def emulator_folder(into):
    """qemu-aarch64 with the libraries it loads, in one folder, so that it
    can start inside a root that has none of this machine's: its dynamic
    loader runs it with that folder as the library path."""
    qemu = shutil.which("qemu-aarch64")
    os.makedirs(into)
    shutil.copy(qemu, into)
    out = subprocess.run(["ldd", qemu], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        path = line.split("=>")[-1].split("(")[0].strip()
        if path.startswith("/"):
            shutil.copy(path, into)
    return into


class ImageFixture(unittest.TestCase):
    """One architecture's image, unpacked, and a TLS server certificate from
    a test CA that the image's bundle is made to hold."""

    ARCH = None

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(IMAGE):
            raise AssertionError("no image at %r (BUCKETCULL_IMAGE): scripts/release.sh makes it"
                                 % IMAGE)
        cls.work = tempfile.mkdtemp(prefix="bucketcull-image-")
        layout = os.path.join(cls.work, "layout")
        skopeo(cls.work, "copy", "--quiet", "--override-os", "linux", "--override-arch", cls.ARCH,
               tag(IMAGE), "oci:%s:image" % layout)
        cls.config = json.loads(skopeo(cls.work, "inspect", "--config", "oci:%s:image" % layout))
        bundle = os.path.join(cls.work, "bundle")
        subprocess.run(["umoci", "unpack", "--rootless", "--image", layout + ":image", bundle],
                       check=True, capture_output=True)
        cls.root = os.path.join(bundle, "rootfs")

        # The server's CA after every CA of the image's bundle.
        tls = os.path.join(cls.work, "tls")
        os.mkdir(tls)
        make_ca(tls, "ca")
        cls.cert = make_server_cert(tls, "server", "ca", "IP:127.0.0.1")
        cls.trusted = os.path.join(cls.work, "bundle-and-test-ca.crt")
        with open(cls.trusted, "wb") as out:
            for pem in (cls.root + BUNDLE, os.path.join(tls, "ca.pem")):
                with open(pem, "rb") as f:
                    out.write(f.read())

        cls.prefix = []
        if cls.ARCH == "arm64":
            os.mkdir(os.path.join(cls.root, ".emulator"))
            emulator_folder(os.path.join(cls.work, "emulator"))
            cls.prefix = ["/.emulator/ld-linux-x86-64.so.2", "--library-path", "/.emulator",
                          "/.emulator/qemu-aarch64"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def run_image(self, args, mounts=(), read_only=False, timeout=120):
        """Runs the image's entrypoint with `args` in a root of the image
        alone, as its user, with its environment and working folder plus the
        test's credentials; `mounts` are more bubblewrap mount options.
        The image's bundle holds the test CA as well."""
        config = self.config["config"]
        uid, gid = config["User"].split(":")
        env = ["--clearenv"]
        for entry in config["Env"] + ["AWS_EC2_METADATA_DISABLED=true",
                                      "AWS_ACCESS_KEY_ID=" + harness.TEST_KEY_ID,
                                      "AWS_SECRET_ACCESS_KEY=" + harness.TEST_SECRET]:
            name, _, value = entry.partition("=")
            env += ["--setenv", name, value]
        emulator = []
        if self.prefix:
            emulator = ["--ro-bind", os.path.join(self.work, "emulator"), "/.emulator"]
        command = (["bwrap", "--die-with-parent", "--unshare-user", "--uid", uid, "--gid", gid] + env +
                   ["--ro-bind" if read_only else "--bind", self.root, "/",
                    "--ro-bind", self.trusted, BUNDLE] + emulator + list(mounts) +
                   ["--chdir", config["WorkingDir"], "--"] +
                   self.prefix + config["Entrypoint"] + list(args))
        return subprocess.run(command, capture_output=True, timeout=timeout)



class RunTests:
    """What every image runs."""

    def test_version(self):
        r = self.run_image(["--version"])
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (0, b"bucketcull %s\n" % self.config["config"]["Labels"][
                             "org.opencontainers.image.version"].encode(), b""))

    def test_dry_run_then_a_purge_in_three_batches_over_tls(self):
        keys = ["logs/k%04d.tmp" % i for i in range(2500)]
        bucket = Bucket("b", [(k, 1) for k in keys] + [("logs/keep", 1), ("other.tmp", 1)])
        with FakeS3(bucket, *self.cert) as server:
            args = ["--endpoint", server.endpoint, "--region", server.REGION, "--bucket", "b",
                    "--prefix", "logs/", "--regex", r"\.tmp$"]
            r = self.run_image(args)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, harness.matched(keys) + b"Matched 2500 objects (2.44 KiB)\n")
            self.assertEqual(bucket.deleted, [])

            r = self.run_image(args + ["--actually-delete-objects"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, harness.matched(keys) + b"Matched 2500 objects (2.44 KiB)\n" +
                         harness.deletion_lines(2500))
        self.assertEqual(len(bucket.delete_bodies), 3)
        self.assertEqual(bucket.deleted, keys)
        self.assertEqual(bucket.objects, [("logs/keep", 1), ("other.tmp", 1)])

    def test_config_runs_the_program_as_a_user_without_a_shell(self):
        config = self.config["config"]
        self.assertEqual((self.config["os"], self.config["architecture"]), ("linux", self.ARCH))
        self.assertEqual(config["User"], "65532:65532")
        self.assertEqual(config["Entrypoint"], ["/usr/local/bin/bucketcull"])
        self.assertNotIn("Cmd", config)
        labels = config["Labels"]
        revision = subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], check=True,
                                  capture_output=True, text=True).stdout.strip()
        self.assertEqual(labels["org.opencontainers.image.revision"], revision)
        self.assertEqual(labels["org.opencontainers.image.licenses"], "Apache-2.0")
        for name in ("version", "source", "created", "title", "description"):
            self.assertTrue(labels.get("org.opencontainers.image." + name), name)

        files = set()
        for top, dirs, names in os.walk(self.root):
            files.update(os.path.relpath(os.path.join(top, n), self.root) for n in names)
        self.assertFalse(os.path.lexists(os.path.join(self.root, "bin", "sh")))
        self.assertEqual({f for f in files if not f.startswith("usr/share/doc/bucketcull/")},
                         {"usr/local/bin/bucketcull", "etc/ssl/certs/ca-certificates.crt",
                          "etc/passwd", "etc/group"})
        self.assertIn("usr/share/doc/bucketcull/LICENSE", files)
        self.assertTrue(any(f.startswith("usr/share/doc/bucketcull/licenses/") for f in files))
        with open(os.path.join(self.root, "etc", "passwd")) as f:
            self.assertIn("nonroot:x:65532:65532:", f.read())
        self.assertEqual(os.stat(os.path.join(self.root, "tmp")).st_mode & 0o7777, 0o1777)
        # Debian's bundle as its package makes it.
        with open(self.root + BUNDLE) as f:
            self.assertGreater(f.read().count("-----BEGIN CERTIFICATE-----"), 100)


class Arm64ImageTest(RunTests, ImageFixture):
    ARCH = "arm64"


class Amd64ImageTest(RunTests, ImageFixture):
    """Also the spill file of a long purge, in the image's /tmp."""

    ARCH = "amd64"

    def test_a_purge_past_the_memory_budget_spills_to_the_image_tmp(self):
        # 70,000 keys of about a kilobyte, every 50th kept: 68,600 matched
        # keys (about 70 MB), past the 64 MiB the program keeps in memory.
        keys = ["big/%06d/%s" % (i, "kept" if i % 50 == 0 else "gone") + "x" * 1000
                for i in range(70000)]
        gone = [k for k in keys if "/gone" in k]
        cases = [
            # The image's own /tmp, in a root that can be written.
            ("image /tmp", False, [], 0, None),
            # Too small a /tmp: the file goes there.
            ("1 MiB /tmp", True, ["--size", str(1 << 20), "--tmpfs", "/tmp"], 101,
             "in /tmp: No space left on device (os error 28)"),
            # A read-only root and nothing at /tmp.
            ("read-only /tmp", True, [], 101, "in /tmp: Read-only file system (os error 30)"),
        ]
        for name, read_only, mounts, status, reason in cases:
            with self.subTest(name):
                bucket = Bucket("b", [(k, 3) for k in keys])
                with FakeS3(bucket, *self.cert) as server:
                    r = self.run_image(["--endpoint", server.endpoint, "--region", server.REGION,
                                        "--bucket", "b", "--regex", "/gone",
                                        "--actually-delete-objects"],
                                       mounts=mounts, read_only=read_only)
                self.assertEqual(r.returncode, status, r.stderr[-500:])
                if status == 0:
                    self.assertEqual(len(bucket.delete_bodies), 69)
                    self.assertTrue(bucket.deleted == gone)
                    self.assertTrue(r.stdout.endswith(harness.deletion_lines(len(gone))))
                else:
                    self.assertEqual(bucket.deleted, [])
                    self.assertIn("'failed keeping the match list in a temporary file %s" % reason,
                                  r.stderr.decode().splitlines()[0])
        self.assertEqual(os.listdir(os.path.join(self.root, "tmp")), [])


class IndexTest(unittest.TestCase):

    def test_index_names_both_architectures(self):
        index, _ = index_of(IMAGE)
        self.assertEqual(index["mediaType"], "application/vnd.oci.image.index.v1+json")
        self.assertEqual(sorted((m["platform"]["os"], m["platform"]["architecture"])
                                for m in index["manifests"]),
                         [("linux", "amd64"), ("linux", "arm64")])

    def test_a_second_build_gives_the_same_archive(self):
        folder = os.path.dirname(IMAGE)
        archives = [glob.glob(os.path.join(folder, "bucketcull-*-linux-%s.tar.gz" % arch))
                    for arch in ("x86_64", "aarch64")]
        self.assertEqual([len(a) for a in archives], [1, 1], archives)
        with tempfile.TemporaryDirectory() as work:
            again = os.path.join(work, os.path.basename(IMAGE))
            subprocess.run(["bash", os.path.join(SOURCE, "scripts", "build-image.sh"), again,
                            archives[0][0], archives[1][0]], check=True, capture_output=True)
            self.assertEqual(index_of(again)[1], index_of(IMAGE)[1])
            with open(again, "rb") as a, open(IMAGE, "rb") as b:
                self.assertTrue(a.read() == b.read())

