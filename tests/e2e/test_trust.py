"""Which roots the program trusts: a CA bundle that AWS_CA_BUNDLE or the
profile's ca_bundle names, in place of the system's roots; and on Windows,
for a chain whose root the ROOT store lacks, Windows' chain engine."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from certificates import bundle, make_ca, make_server_cert
from fake_s3 import Bucket, FakeS3, Response
from test_transport import TlsFixture, dispatch_failure

BUCKET_RUN = b"Matched: k\nMatched 1 objects (1 B)\n"


def dry_run(endpoint, env=None):
    return harness.run(["--endpoint", endpoint, "--bucket", "b"], env=env)


class CaBundleTest(TlsFixture):
    """The bundle's certificates are the roots, in place of the system's: on
    Linux of OpenSSL's files, on Windows of the ROOT store and the chain
    engine (which would both trust the fixture's CA)."""

    def config_file(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return harness.native_path(path)

    def test_the_bundle_replaces_the_system_roots(self):
        other_ca = harness.native_path(self.other_ca)
        missing = harness.native_path(os.path.join(self.dir, "missing.pem"))
        refused = (r"Error during dispatch: SSL certificate problem: unable to get local issuer "
                   r"certificate")
        cases = [
            ("AWS_CA_BUNDLE", self.stranger, {"AWS_CA_BUNDLE": other_ca}, None),
            ("a CA only among the system's", self.cert, {"AWS_CA_BUNDLE": other_ca}, refused),
            ("ca_bundle of the profile", self.stranger,
             {"AWS_PROFILE": "trust",
              "AWS_CONFIG_FILE": self.config_file("profile-config",
                                                  "[profile trust]\nca_bundle = %s\n" % other_ca)},
             None),
            ("AWS_CA_BUNDLE before ca_bundle", self.stranger,
             {"AWS_CA_BUNDLE": other_ca,
              "AWS_CONFIG_FILE": self.config_file("missing-config",
                                                  "[default]\nca_bundle = %s\n" % missing)},
             None),
            ("empty AWS_CA_BUNDLE is unset", self.cert, {"AWS_CA_BUNDLE": ""}, None),
        ]
        for name, cert, env, failure in cases:
            with self.subTest(name), FakeS3(Bucket("b", [("k", 1)]), *cert) as server:
                r = dry_run(server.endpoint, env=dict(self.trusting(self.ca), **env))
                if failure is None:
                    self.assertEqual((r.returncode, r.stdout), (0, BUCKET_RUN), r.stderr)
                else:
                    self.assertEqual((r.returncode, r.stdout), (1, b""))
                    self.assertRegex(r.stderr.decode(), dispatch_failure(failure))
                    self.assertEqual(server.requests, [])

    def test_a_bundle_that_cannot_be_used_is_fatal_before_any_request(self):
        missing = harness.native_path(os.path.join(self.dir, "missing.pem"))
        empty = os.path.join(self.dir, "empty.pem")
        open(empty, "w").close()
        empty = harness.native_path(empty)
        quoted = lambda path: re.escape(path.replace("\\", "\\\\"))
        cases = [
            ({"AWS_CA_BUNDLE": missing},
             r"could not load the CA bundle \(AWS_CA_BUNDLE\): SystemError \{ path: \"%s\", "
             r"message: \".* \(os error 2\)\" \}'" % quoted(missing)),
            ({"AWS_CA_BUNDLE": empty},
             r"no CA certificates found in the CA bundle %s \(AWS_CA_BUNDLE\)'" % re.escape(empty)),
            ({"AWS_CONFIG_FILE": self.config_file("config",
                                                  "[default]\nca_bundle = %s\n" % missing)},
             r"could not load the CA bundle \(ca_bundle of profile default\): SystemError "
             r"\{ path: \"%s\", message: \".* \(os error 2\)\" \}'" % quoted(missing)),
        ]
        for env, message in cases:
            with self.subTest(message), FakeS3(Bucket("b", [("k", 1)]), *self.cert) as server:
                r = dry_run(server.endpoint, env=dict(self.trusting(self.ca), **env))
                self.assertEqual((r.returncode, r.stdout), (101, b""))
                self.assertRegex(r.stderr.decode(), "^thread 'main' failed at '%s" % message)
                self.assertEqual(server.requests, [])


@unittest.skipUnless(harness.WINDOWS, "only Windows has a chain engine")
class ChainEngineTest(unittest.TestCase):
    """A chain whose root the ROOT store lacks when the program reads it goes
    to Windows' chain engine, as when Windows fetches the root through its
    automatic root update: the server holds the handshake until the test has
    put the root into the ROOT store, after the program read the store. wine
    matches no IP address to a name: the server is `localhost`."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="bucketcull-chain-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def add_root(self, pem):
        subprocess.run(harness.command(["add-root", harness.native_path(pem)], harness.CHILD),
                       env=harness.base_env(self.dir), check=True, capture_output=True)

    def chain(self, name, subject_alt_name="DNS:localhost", expired=False, sent=("leaf", "int")):
        """A new root, an intermediate and a server certificate for `name`; the
        server sends `sent` of them, its own first. Gives the server's files
        and the root."""
        root = make_ca(self.dir, name + "-root")
        intermediate = make_ca(self.dir, name + "-int", issuer=name + "-root")
        leaf, key = make_server_cert(self.dir, name, name + "-int", subject_alt_name, expired)
        files = {"leaf": leaf, "int": intermediate, "root": root}
        chain = bundle(os.path.join(self.dir, name + "-chain.pem"), *[files[s] for s in sent])
        return (chain, key), root

    def held_run(self, server_files, root_arrives, handler=None):
        """A run against a server whose handshake waits for `root_arrives`
        (a root to add, or None)."""
        def before_handshake():
            if root_arrives:
                self.add_root(root_arrives)

        with FakeS3(handler or Bucket("b", [("k", 1)]), *server_files,
                    before_handshake=before_handshake) as server:
            r = dry_run("https://localhost:%d" % server.port)
        return r, server

    def test_a_root_that_arrives_during_the_handshake_is_trusted_through_windows(self):
        cases = [
            ("trusted", {}, None),
            ("wrong name", {"subject_alt_name": "DNS:elsewhere.invalid"},
             r"the certificate is not valid for the name localhost \(CERT_E_CN_NO_MATCH\)"),
            ("expired", {"expired": True},
             r"a certificate of the chain has expired or is not yet valid"),
        ]
        for name, chain_options, reason in cases:
            with self.subTest(name):
                server_files, root = self.chain("late-" + name.replace(" ", "-"), **chain_options)
                r, server = self.held_run(server_files, root)
                if reason is None:
                    self.assertEqual((r.returncode, r.stdout), (0, BUCKET_RUN), r.stderr)
                else:
                    self.assertEqual((r.returncode, r.stdout), (1, b""))
                    self.assertRegex(r.stderr.decode(), dispatch_failure(
                        "Error during dispatch: SSL certificate problem: " + reason))
                    self.assertEqual(server.requests, [])

    def test_a_root_windows_does_not_trust_is_refused_with_the_remedy(self):
        # The chain ends where Windows found no issuer: at the server's own
        # certificate when it sends nothing else.
        for sent, last_issuer in ((("leaf",), "int"), (("leaf", "int"), "root"),
                                  (("leaf", "int", "root"), "root")):
            with self.subTest(sent=sent):
                name = "unknown-" + "-".join(sent)
                server_files, _ = self.chain(name, sent=sent)
                r, server = self.held_run(server_files, None)
                self.assertEqual((r.returncode, r.stdout), (1, b""))
                self.assertRegex(r.stderr.decode(), dispatch_failure(
                    r"Error during dispatch: SSL certificate problem: Windows trusts no root of "
                    r"the certificate chain \(the chain ends with .*, issued by "
                    r"\\\"CN=bucketcull test %s-%s\\\"\); if you trust the root, add it for this "
                    r"user: certutil -user -addstore Root <the root's \.cer file>"
                    % (name, last_issuer)))
                self.assertEqual(server.requests, [])

    def test_the_container_credentials_service_is_trusted_the_same_way(self):
        document = json.dumps({"AccessKeyId": "AKIDTLS", "SecretAccessKey": "secret",
                               "Expiration": "2999-01-01T00:00:00Z"}).encode()
        server_files, root = self.chain("late-credentials")
        with FakeS3(Bucket("b", [("k", 1)])) as server, \
                FakeS3(lambda req: Response(200, document), *server_files,
                       before_handshake=lambda: self.add_root(root)) as container:
            env = {"AWS_CONTAINER_CREDENTIALS_FULL_URI":
                   "https://localhost:%d/creds" % container.port}
            r = harness.run(["--endpoint", server.endpoint, "--bucket", "b"], env=env,
                            credentials=False)
        self.assertEqual((r.returncode, r.stdout), (0, BUCKET_RUN), r.stderr)
        self.assertIn("Credential=AKIDTLS/", server.requests[0].header("authorization"))
