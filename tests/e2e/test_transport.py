"""The S3 client's transport seen from outside: what goes on the wire, TLS with
a test CA, HTTP/2 through nginx, connection reuse, and how transport failures
and error responses end a run."""

import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from certificates import make_ca, make_server_cert
from local_server import free_port
from connect_proxy import ConnectProxy
from fake_s3 import Bucket, FakeS3, Response, error_xml, list_page_xml

USER_AGENT = re.compile(r"^bucketcull/\d+\.\d+\.\d+ [a-z]+/\d+(\.\d+)* %s$" % harness.OS_FAMILY)
# Signing adds these once credentials are in use; everything else is fixed.
SIGNING_HEADERS = {"authorization", "x-amz-content-sha256", "x-amz-date", "x-amz-security-token"}


def dry_run(endpoint, bucket="b", *extra, env=None):
    return harness.run(["--endpoint", endpoint, "--bucket", bucket] + list(extra), env=env)



def big_bucket():
    return Bucket("b", [("k%04d" % i, 1) for i in range(2500)])


def matched_all(stdout):
    lines = stdout.split(b"\n")
    return len([l for l in lines if l.startswith(b"Matched: ")]) == 2500 and \
        b"Matched 2500 objects (2.44 KiB)\n" in stdout


class PlainHttpTest(unittest.TestCase):

    def test_request_on_the_wire(self):
        with FakeS3(lambda req: Response(200, list_page_xml([]))) as server:
            # Variables that name no proxy for plain http must not divert the
            # request: HTTP_PROXY is what a CGI program's environment gets from
            # a "Proxy" request header.
            proxies = {name: "http://127.0.0.1:9" for name in
                       ("HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy")}
            r = dry_run(server.endpoint + "/base", "b", "--prefix", "a/b c+\u00e9=&", env=proxies)
        self.assertEqual(r.returncode, 0, r.stderr)
        [req] = server.requests
        self.assertEqual((req.method, req.path), ("GET", "/base/b"))
        self.assertEqual(req.query, "list-type=2&max-keys=1000&prefix=a%2Fb%20c%2B%C3%A9%3D%26")
        self.assertEqual(req.body, b"")
        names = [name for name, _ in req.headers]
        self.assertEqual(names, sorted(names))
        self.assertTrue(set(names) - SIGNING_HEADERS <= {"content-length", "content-type", "host",
                                                        "user-agent"}, names)
        headers = dict(req.headers)
        self.assertEqual(headers["host"], "127.0.0.1:%d" % server.port)
        self.assertEqual(headers["content-length"], "0")
        self.assertEqual(headers["content-type"], "application/octet-stream")
        self.assertRegex(headers["user-agent"], USER_AGENT)

    def test_a_host_name_is_resolved_from_etc_hosts(self):
        # The one file a static program's resolver (c-ares) needs for it: no
        # NSS module is loaded.
        with FakeS3(Bucket("b", [("k", 1)])) as server:
            r = dry_run("http://localhost:%d" % server.port)
        self.assertEqual((r.returncode, r.stdout), (0, b"Matched: k\nMatched 1 objects (1 B)\n"),
                         r.stderr)
        self.assertEqual(server.requests[0].header("host"), "localhost:%d" % server.port)

    def test_one_connection_serves_a_multi_page_run(self):
        with FakeS3(big_bucket()) as server:
            r = dry_run(server.endpoint)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(matched_all(r.stdout))
        self.assertEqual(len(server.requests), 3)
        self.assertEqual(server.connections(), {1})

    def test_closed_idle_connection_is_replaced_but_a_sent_request_is_not_resent(self):
        bucket = big_bucket()
        with FakeS3(lambda req: Response(**{**bucket(req).__dict__, "action": "close"})) as server:
            r = dry_run(server.endpoint)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(matched_all(r.stdout))
        self.assertEqual(len(server.requests), 3)
        self.assertEqual(server.connections(), {1, 2, 3})

        # The second request reaches the server on the reused connection, which
        # then closes without an answer: it must not go out a second time.
        def drop_second(req):
            return Response(action="drop") if len(server.requests) == 2 else bucket(req)

        with FakeS3(drop_second) as server:
            r = dry_run(server.endpoint)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b'Error: Dispatch(DispatchFailure { message: "Error during '
                                   b'dispatch: connection closed before message completed" })\n')
        self.assertEqual(len(server.requests), 2)
        self.assertEqual(server.connections(), {1})

    def test_error_responses_end_the_run_with_their_rendering(self):
        denied = error_xml("AccessDenied", "Access Denied")  # spans two lines
        slow_down = error_xml("SlowDown", "Please reduce your request rate.")
        cases = [
            ("403 with an error document",
             Response(403, denied, [("X-Amzn-RequestId", "R1")], bare=True),
             b"Unknown(BufferedResponse {status: 403, body: " + denied +
             b', headers: {"x-amzn-requestid": "R1", "content-length": "%d"} })' % len(denied)),
            ("body not UTF-8",
             Response(500, b"\xff\xfe<\"\\\t", bare=True),
             b'Unknown(BufferedResponse { status: 500, body: b"\\xff\\xfe<\\"\\\\\\t", headers: '
             b'{"content-length": "6"} })'),
            ("empty body", Response(404, b"", bare=True),
             b'Unknown(BufferedResponse {status: 404, body: , headers: {"content-length": "0"} })'),
            ("redirects are not followed",
             Response(301, b"", [("Location", "/elsewhere")], bare=True),
             b'Unknown(BufferedResponse {status: 301, body: , headers: {"location": "/elsewhere", '
             b'"content-length": "0"} })'),
            # What Amazon S3 answers under load, and the id it answers with.
            ("200 with an error document",
             Response(200, slow_down, [("x-amz-request-id", "S3REQ")], bare=True),
             b"Unknown(BufferedResponse {status: 200, body: " + slow_down +
             b', headers: {"x-amz-request-id": "S3REQ", "content-length": "%d"} })' % len(slow_down)),
            ("listing knows NoSuchBucket",
             Response(404, error_xml("NoSuchBucket", "The specified bucket does not exist")),
             b'Service(NoSuchBucket("The specified bucket does not exist"))'),
        ]
        for name, response, rendering in cases:
            with self.subTest(name), FakeS3(lambda req, resp=response: resp) as server:
                r = dry_run(server.endpoint)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr, b"Error: " + rendering + b"\n")
                self.assertEqual(len(server.requests), 1)

    def test_transport_failures_are_dispatch_failures(self):
        def dispatch(message):
            return b'Error: Dispatch(DispatchFailure { message: "' + message + b'" })\n'

        with FakeS3(lambda req: Response(action="drop")) as server:
            r = dry_run(server.endpoint)
        self.assertEqual((r.returncode, r.stderr),
                         (1, dispatch(b"Error during dispatch: Empty reply from server")))
        self.assertEqual(len(server.requests), 1)  # a fresh connection is never retried

        page = list_page_xml([("k", 1)])
        with FakeS3(lambda req: Response(200, page, action="truncate")) as server:
            r = dry_run(server.endpoint)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, b"", dispatch(b"Error obtaining body: Error obtaining chunk: transfer "
                                           b"closed with %d bytes remaining to read"
                                           % (len(page) - len(page) // 2))))

        port = free_port()
        r = dry_run("http://127.0.0.1:%d" % port)
        self.assertEqual(r.returncode, 1)
        # The system's own text and number for a refused connection.
        refused = (r".* \(os error 10061\)" if harness.WINDOWS
                   else r".*Connection refused \(os error 111\)")
        self.assertRegex(r.stderr.decode(),
                         r'^Error: Dispatch\(DispatchFailure \{ message: "Error during dispatch: '
                         r'Failed to connect to 127\.0\.0\.1 port %d %s" \}\)\n$' % (port, refused))


class TlsFixture(unittest.TestCase):
    """A test CA, server certificates from it and from another CA, and the
    trust settings that make the program trust one of them."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="bucketcull-tls-")
        cls.ca = make_ca(cls.dir, "ca")
        cls.other_ca = make_ca(cls.dir, "other-ca")
        cls.cert = make_server_cert(cls.dir, "server", "ca", "IP:127.0.0.1")
        cls.wrong_host = make_server_cert(cls.dir, "elsewhere", "ca", "DNS:elsewhere.invalid")
        cls.expired = make_server_cert(cls.dir, "expired", "ca", "IP:127.0.0.1", expired=True)
        cls.stranger = make_server_cert(cls.dir, "stranger", "other-ca", "IP:127.0.0.1")
        # The server's CA behind another one: a store is decoded only as far
        # as its first usable root until a TLS request needs the rest.
        cls.bundle = os.path.join(cls.dir, "bundle.pem")
        with open(cls.bundle, "w") as out:
            for pem in (cls.other_ca, cls.ca):
                with open(pem) as f:
                    out.write(f.read())

        if harness.WINDOWS:
            # Windows trusts the current user's ROOT store: the test CA goes
            # there, in the test's own wine prefix, and leaves with the suite.
            cls.windows_root(["add-root", cls.ca])

    @classmethod
    def tearDownClass(cls):
        if harness.WINDOWS:
            cls.windows_root(["remove-root", cls.ca])
        shutil.rmtree(cls.dir)

    @classmethod
    def windows_root(cls, args):
        subprocess.run(harness.command([args[0], harness.native_path(args[1])], harness.CHILD),
                       env=harness.base_env(cls.dir), check=True, capture_output=True)

    def trusting(self, ca_file):
        """Trust for one run: on Unix nothing but the given file (the
        directory is empty); on Windows the ROOT store, holding the test CA."""
        if harness.WINDOWS:
            return {}
        return {"SSL_CERT_FILE": ca_file, "SSL_CERT_DIR": os.path.join(self.dir, "none")}


class TlsTest(TlsFixture):

    def test_test_ca_through_ssl_cert_file_and_one_connection(self):
        with FakeS3(big_bucket(), *self.cert) as server:
            for endpoint in (server.endpoint, "127.0.0.1:%d" % server.port):  # no scheme: TLS too
                before = len(server.requests)
                r = dry_run(endpoint, env=self.trusting(self.bundle))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(matched_all(r.stdout))
                runs = server.requests[before:]
                self.assertEqual(len(runs), 3)
                self.assertEqual(len({req.connection for req in runs}), 1)

    def test_certificate_not_trusted_expired_or_for_another_host(self):
        cases = [("unknown CA", self.stranger, self.ca,
                  "SSL certificate problem: unable to get local issuer certificate"),
                 ("expired", self.expired, self.ca,
                  "SSL certificate problem: certificate has expired"),
                 ("wrong host", self.wrong_host, self.ca, "127.0.0.1")]
        if harness.WINDOWS:  # Windows' own judgement of a root it does not trust
            cases[0] = ("unknown CA", self.stranger, self.ca, "Windows trusts no root")
        for name, cert, ca, mention in cases:
            with self.subTest(name), FakeS3(big_bucket(), *cert) as server:
                r = dry_run(server.endpoint, env=self.trusting(ca))
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertRegex(r.stderr.decode(),
                                 r'^Error: Dispatch\(DispatchFailure \{ message: "Error during '
                                 r'dispatch: .*%s.*" \}\)\n$' % re.escape(mention))
                self.assertEqual(server.requests, [])

    def test_only_modern_tls_is_spoken(self):
        def tls12(ciphers, curve="prime256v1"):
            def configure(ctx):
                ctx.maximum_version = ssl.TLSVersion.TLSv1_2
                ctx.set_ciphers(ciphers)
                ctx.set_ecdh_curve(curve)
            return configure

        cases = [
            ("TLS 1.2 with ECDHE and AES-GCM", tls12("ECDHE-RSA-AES128-GCM-SHA256"), True),
            ("TLS 1.2 with ECDHE and ChaCha20", tls12("ECDHE-RSA-CHACHA20-POLY1305"), True),
            ("TLS 1.2 on P-384", tls12("ECDHE-RSA-AES256-GCM-SHA384", "secp384r1"), True),
            ("no forward secrecy", tls12("AES128-GCM-SHA256"), False),
            ("finite-field DH", tls12("DHE-RSA-AES128-GCM-SHA256"), False),
            ("CBC cipher", tls12("ECDHE-RSA-AES128-SHA256"), False),
            ("P-521 only", tls12("ECDHE-RSA-AES128-GCM-SHA256", "secp521r1"), False),
        ]
        for name, configure, accepted in cases:
            with self.subTest(name), FakeS3(big_bucket(), *self.cert,
                                            tls_configure=configure) as server:
                r = dry_run(server.endpoint, env=self.trusting(self.ca))
                if accepted:
                    self.assertEqual(r.returncode, 0, r.stderr)
                else:
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"Error during dispatch: ", r.stderr)
                    self.assertEqual(server.requests, [])

    def test_no_usable_root_certificates_is_fatal(self):
        empty = os.path.join(self.dir, "empty.pem")
        open(empty, "w").close()
        if harness.WINDOWS:
            # The store is Windows' own: OpenSSL's variables change nothing.
            # An empty or unreadable store is a unit test on a store of its own.
            with FakeS3(big_bucket(), *self.cert) as server:
                r = dry_run(server.endpoint, env={"SSL_CERT_FILE": empty,
                                                  "SSL_CERT_DIR": harness.native_path(self.dir)})
            self.assertEqual(r.returncode, 0, r.stderr)
            return
        # The message names where it looked (and ends with the quote).
        none = os.path.join(self.dir, "none")
        cases = [(empty, "'no CA certificates found in %s, %s'" % (empty, none)),
                 (self.dir, 'could not load platform certs: SystemError { path: "%s", '
                            'message: "Is a directory (os error 21)" }' % self.dir)]
        for ca_file, message in cases:
            with self.subTest(message), FakeS3(big_bucket()) as server:
                r = dry_run(server.endpoint, env=self.trusting(ca_file))
                self.assertEqual(r.returncode, 101)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(server.requests, [])

    @unittest.skipUnless(harness.EMPTY_ROOT, "needs a root whose bundle the test chooses")
    @unittest.skipIf("SSL_CERT_FILE" in os.environ or "SSL_CERT_DIR" in os.environ,
                     "the environment names the roots")
    def test_without_variables_a_bundle_where_a_distribution_keeps_one_is_read(self):
        # The empty root has nothing where OpenSSL looks by default (/etc/ssl),
        # and its only bundle where RHEL keeps one; the test chooses what it
        # holds, or that there is none. OpenSSL's default file is also the
        # last bundle of the list: it is read, and named, once.
        empty = os.path.join(self.dir, "empty.pem")
        open(empty, "w").close()
        cases = [("the test CA", self.bundle, 0, b""),
                 ("another CA", self.other_ca, 1, b"Error during dispatch: "),
                 ("nothing", empty, 101,
                  b"'no CA certificates found in /etc/ssl/cert.pem, /etc/ssl/certs, "
                  b"/etc/ssl/certs/ca-certificates.crt, /etc/pki/tls/certs/ca-bundle.crt'"),
                 ("no bundle", "", 101,
                  b"'no CA certificates found in /etc/ssl/cert.pem, /etc/ssl/certs, "
                  b"/etc/ssl/certs/ca-certificates.crt, /etc/pki/tls/certs/ca-bundle.crt, "
                  b"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem, /etc/ssl/ca-bundle.pem'")]
        for name, roots, status, message in cases:
            with self.subTest(name), FakeS3(big_bucket(), *self.cert) as server:
                r = dry_run(server.endpoint, env={"BUCKETCULL_SYSTEM_ROOTS": roots})
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(matched_all(r.stdout), status == 0)

    def test_container_credentials_over_tls_trust_the_same_roots(self):
        document = json.dumps({"AccessKeyId": "AKIDTLS", "SecretAccessKey": "secret",
                               "Expiration": "2999-01-01T00:00:00Z"}).encode()
        cases = [("trusted", self.bundle, True)]
        if not harness.WINDOWS:  # there the store is Windows' own, holding the test CA
            cases.append(("another CA", self.other_ca, False))
        for name, ca_file, trusted in cases:
            with self.subTest(name), FakeS3(Bucket("b", [("k", 1)])) as server, \
                    FakeS3(lambda req: Response(200, document), *self.cert) as container:
                env = dict(self.trusting(ca_file),
                           AWS_CONTAINER_CREDENTIALS_FULL_URI=container.endpoint + "/creds")
                r = harness.run(["--endpoint", server.endpoint, "--bucket", "b"], env=env,
                                credentials=False)
                if trusted:
                    self.assertEqual((r.returncode, r.stdout),
                                     (0, b"Matched: k\nMatched 1 objects (1 B)\n"), r.stderr)
                    self.assertIn("Credential=AKIDTLS/", server.requests[0].header("authorization"))
                    self.assertEqual(len(container.requests), 1)
                else:
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"Couldn't find AWS credentials", r.stderr)
                    self.assertEqual((server.requests, container.requests), ([], []))

    # nginx ends each response with an empty DATA frame that is often still
    # queued when the next request goes out: the connection must not be
    # taken for dead because something is waiting on it.
    def test_http2_through_nginx(self):
        nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx")
                                          else None)
        if not nginx:
            self.skipTest("nginx is not installed")
        prefix = tempfile.mkdtemp(prefix="bucketcull-nginx-", dir=self.dir)
        port = free_port()
        bucket = big_bucket()
        with FakeS3(bucket) as upstream:
            conf = os.path.join(prefix, "nginx.conf")
            with open(conf, "w") as f:
                f.write(NGINX_CONF % {"prefix": prefix, "port": port, "upstream": upstream.port,
                                      "cert": self.cert[0], "key": self.cert[1]})
            proc = subprocess.Popen([nginx, "-p", prefix, "-c", conf, "-e",
                                     os.path.join(prefix, "error.log")],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.wait_listening(port, proc, prefix)
                endpoint = "https://127.0.0.1:%d" % port
                r = dry_run(endpoint, env=self.trusting(self.bundle))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(matched_all(r.stdout))
                # Requests with a body take the same path: three pages, then
                # two batches.
                r = dry_run(endpoint, "b", "--regex", "^k(0|10)", "--actually-delete-objects",
                            env=self.trusting(self.ca))
                self.assertEqual(r.returncode, 0, r.stderr)
            finally:
                proc.terminate()
                proc.wait(timeout=10)
            self.assertEqual(bucket.deleted, ["k%04d" % i for i in range(1100)])
        with open(os.path.join(prefix, "access.log")) as f:
            log = [line.split() for line in f]
        self.assertEqual([entry[2] for entry in log], ["GET"] * 6 + ["POST"] * 2)
        # Every request spoke HTTP/2, each run on one connection.
        self.assertEqual({entry[0] for entry in log}, {"HTTP/2.0"})
        self.assertEqual(len({entry[1] for entry in log[:3]}), 1)
        self.assertEqual(len({entry[1] for entry in log[3:]}), 1)

    def wait_listening(self, port, proc, prefix):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                with open(os.path.join(prefix, "error.log")) as f:
                    self.fail("nginx did not start: " + f.read())
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.fail("nginx did not start listening")


def dispatch_failure(message_pattern):
    return r'^Error: Dispatch\(DispatchFailure \{ message: "%s" \}\)\n$' % message_pattern


class ProxyTest(TlsFixture):
    """S3 requests go through the proxy that the environment names, the way
    curl reads it; credential requests never do."""

    def test_which_variables_send_requests_through_the_proxy(self):
        dead = "http://127.0.0.1:%d" % free_port()  # a run that tries it fails
        with ConnectProxy() as proxy, FakeS3(big_bucket(), *self.cert) as tls, \
                FakeS3(big_bucket()) as plain:
            # One tunnel carries the three pages; plain http hands each
            # request to the proxy whole.
            tunnel = ["CONNECT 127.0.0.1:%d HTTP/1.1" % tls.port]
            forwarded = ["GET http://127.0.0.1:%d/b?" % plain.port] * 3
            cases = [
                ("HTTPS_PROXY", tls, {"HTTPS_PROXY": proxy.url}, tunnel),
                ("https_proxy before HTTPS_PROXY", tls,
                 {"https_proxy": proxy.url, "HTTPS_PROXY": dead}, tunnel),
                ("NO_PROXY names the host", tls,
                 {"HTTPS_PROXY": dead, "NO_PROXY": "localhost, 127.0.0.1"}, []),
                ("no_proxy before NO_PROXY", tls,
                 {"HTTPS_PROXY": dead, "no_proxy": "127.0.0.1", "NO_PROXY": "elsewhere.invalid"},
                 []),
                ("NO_PROXY names another host", tls,
                 {"HTTPS_PROXY": proxy.url, "NO_PROXY": "127.0.0.2,.127.0.0.1.invalid"}, tunnel),
                ("http_proxy", plain, {"http_proxy": proxy.url}, forwarded),
                ("HTTP_PROXY is not read", plain, {"HTTP_PROXY": dead}, []),
                ("the https proxy is not for http", plain,
                 {"https_proxy": dead, "HTTPS_PROXY": dead}, []),
            ]
            for name, server, env, through_proxy in cases:
                with self.subTest(name):
                    proxy_before, server_before = len(proxy.request_lines), len(server.requests)
                    r = dry_run(server.endpoint, env=dict(self.trusting(self.ca), **env))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(matched_all(r.stdout))
                    self.assertEqual(len(server.requests) - server_before, 3)
                    lines = proxy.request_lines[proxy_before:]
                    self.assertEqual(len(lines), len(through_proxy), lines)
                    for line, start in zip(lines, through_proxy):
                        self.assertTrue(line.startswith(start), (line, start))

    def test_tls_through_the_tunnel_is_verified_against_the_endpoint(self):
        with ConnectProxy() as proxy, FakeS3(big_bucket(), *self.wrong_host) as server:
            r = dry_run(server.endpoint, env=dict(self.trusting(self.ca), HTTPS_PROXY=proxy.url))
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        # Not a failure of the response's body: the proxy's answer to CONNECT
        # is no response of the endpoint.
        self.assertRegex(r.stderr.decode(), dispatch_failure(r"Error during dispatch: .*127\.0\.0\.1.*"))
        self.assertEqual(proxy.request_lines, ["CONNECT 127.0.0.1:%d HTTP/1.1" % server.port])
        self.assertEqual(server.requests, [])

    def test_a_proxy_that_refuses_or_cannot_be_reached(self):
        port = free_port()
        unreachable = (r"Error during dispatch: the proxy could not be reached: Failed to connect "
                       r"to 127\.0\.0\.1 port %d .*" % port)
        with ConnectProxy(refuse=403) as refusing, FakeS3(big_bucket(), *self.cert) as tls, \
                FakeS3(big_bucket()) as plain:
            cases = [
                ("CONNECT refused", tls, {"HTTPS_PROXY": refusing.url},
                 r"Error during dispatch: the proxy refused the tunnel: CONNECT tunnel failed, "
                 r"response 403"),
                ("nothing listening", tls, {"HTTPS_PROXY": "127.0.0.1:%d" % port}, unreachable),
                ("nothing listening, plain http", plain,
                 {"http_proxy": "http://127.0.0.1:%d" % port}, unreachable),
            ]
            for name, server, env, message in cases:
                with self.subTest(name):
                    r = dry_run(server.endpoint, env=dict(self.trusting(self.ca), **env))
                    self.assertEqual((r.returncode, r.stdout), (1, b""))
                    self.assertRegex(r.stderr.decode(), dispatch_failure(message))
                    self.assertEqual(server.requests, [])

    def test_a_proxy_url_libcurl_cannot_read_ends_the_run_without_showing_its_password(self):
        # Whatever the variable and however the URL is broken, the password
        # (plain or percent-encoded: both hold "55-w0rd") reaches no output,
        # and the run ends before any request. A variable for the other
        # scheme's proxy is checked as well.
        secret = b"55-w0rd"
        forms = [
            ("http://proxyuser:Pa55-w0rd@127.0.0.1:99999", "http://***@127.0.0.1:99999",
             "Port number was not a decimal number between 0 and 65535"),
            ("ftp://proxyuser:Pa55-w0rd@127.0.0.1:21", "ftp://***@127.0.0.1:21",
             "the scheme ftp is no proxy's; libcurl takes http, https, socks4, socks4a, "
             "socks5 and socks5h"),
            ("http://proxyuser:Pa55-w0rd@127.0.0.1 x:3128", "http://***@127.0.0.1 x:3128",
             "Bad hostname"),
            ("http://proxyuser:Pa55-w0rd@[::1:3128", "http://***@[::1:3128", "Bad IPv6 address"),
            ("http://proxy%75ser:%50a55-w0rd%2F@127.0.0.1:99999", "http://***@127.0.0.1:99999",
             "Port number was not a decimal number between 0 and 65535"),
            ("proxyuser:Pa55/w0rd@x@127.0.0.1:99999", "***@127.0.0.1:99999",
             "Port number was not a decimal number between 0 and 65535"),
        ]
        with FakeS3(big_bucket(), *self.cert) as tls, FakeS3(big_bucket()) as plain:
            for variable, server in [("https_proxy", tls), ("HTTPS_PROXY", tls),
                                     ("http_proxy", plain), ("http_proxy", tls)]:
                if harness.WINDOWS and variable == "HTTPS_PROXY":
                    continue  # the same variable as https_proxy there
                for url, shown, reason in forms:
                    with self.subTest(variable=variable, url=url, endpoint=server.endpoint):
                        r = dry_run(server.endpoint,
                                    env=dict(self.trusting(self.ca), **{variable: url}))
                        self.assertEqual((r.returncode, r.stdout), (101, b""), r.stderr)
                        self.assertNotIn(secret, r.stderr)
                        self.assertTrue(r.stderr.decode().startswith(
                            "thread 'main' failed at '%s is not a valid proxy URL: \"%s\" (%s)', "
                            % (variable, shown, reason)), r.stderr)
                        self.assertEqual(server.requests, [])

    def test_credential_requests_never_go_through_the_proxy(self):
        document = json.dumps({"Code": "Success", "AccessKeyId": "AKIDROLE",
                               "SecretAccessKey": "secret", "Token": "token",
                               "Expiration": "2999-01-01T00:00:00Z"}).encode()
        role_path = "/latest/meta-data/iam/security-credentials/"

        def metadata_service(req):
            if req.path == "/latest/api/token":
                return Response(200, b"IMDS-TOKEN")
            return Response(200, b"role" if req.path == role_path else document)

        # The container service fails, so the chain goes on to the instance
        # metadata service: both are asked, neither through the proxy.
        with ConnectProxy() as proxy, FakeS3(Bucket("b", [("k", 1)])) as server, \
                FakeS3(lambda req: Response(404)) as container, \
                FakeS3(metadata_service) as metadata:
            env = {"http_proxy": proxy.url, "HTTPS_PROXY": proxy.url,
                   "AWS_CONTAINER_CREDENTIALS_FULL_URI": container.endpoint + "/creds",
                   "AWS_EC2_METADATA_DISABLED": "false",
                   "AWS_EC2_METADATA_SERVICE_ENDPOINT": metadata.endpoint}
            r = harness.run(["--endpoint", server.endpoint, "--bucket", "b"], env=env,
                            credentials=False)
        self.assertEqual((r.returncode, r.stdout), (0, b"Matched: k\nMatched 1 objects (1 B)\n"),
                         r.stderr)
        self.assertIn("Credential=AKIDROLE/", server.requests[0].header("authorization"))
        self.assertEqual((len(container.requests), len(metadata.requests)), (1, 3))
        self.assertEqual([line.split()[:2] for line in proxy.request_lines],
                         [["GET", "http://127.0.0.1:%d/b?list-type=2&max-keys=1000" % server.port]])


class KeepaliveTest(unittest.TestCase):
    """Connections probe an idle peer, so one that vanished is noticed."""

    def keepalive_timer(self, port, proc):
        """The keepalive timer of the program's connection to `port`, in
        seconds, as the system shows it."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and proc.poll() is None:
            out = subprocess.run(["ss", "-tnoH", "state", "established", "dport", "=", ":%d" % port],
                                 capture_output=True, text=True, check=True).stdout
            if out.strip():
                m = re.search(r"timer:\(keepalive,(?:(\d+)min)?(?:(\d+)sec)?(?:(\d+)ms)?", out)
                self.assertTrue(m, out)
                return sum(int(v or 0) * unit for v, unit in zip(m.groups(), (60, 1, 0.001)))
            time.sleep(0.05)
        self.fail("no connection to port %d seen" % port)

    def test_s3_and_credential_connections_send_keepalive_probes(self):
        if not shutil.which("ss"):
            self.skipTest("ss is not installed")
        document = json.dumps({"AccessKeyId": "AKIDC", "SecretAccessKey": "secret",
                               "Expiration": "2999-01-01T00:00:00Z"}).encode()
        release = threading.Event()

        def held(answer):
            def handler(req):
                release.wait(60)
                return answer(req)
            return handler

        bucket = Bucket("b", [("k", 1)])
        cases = [("S3 request", held(bucket), lambda req: Response(200, document)),
                 ("container credentials", bucket, held(lambda req: Response(200, document)))]
        for name, s3_handler, container_handler in cases:
            release.clear()
            with self.subTest(name), FakeS3(s3_handler) as server, \
                    FakeS3(container_handler) as container, \
                    harness.started(["--endpoint", server.endpoint, "--bucket", "b"],
                                    {"AWS_CONTAINER_CREDENTIALS_FULL_URI": container.endpoint},
                                    credentials=False) as proc:
                held_port = server.port if s3_handler is not bucket else container.port
                try:
                    timer = self.keepalive_timer(held_port, proc)
                finally:
                    release.set()
                # 60 s of silence, not the system's default of two hours.
                self.assertTrue(0 < timer <= 60, timer)
                out, err = proc.communicate(timeout=60)
                self.assertEqual((proc.returncode, out), (0, b"Matched: k\nMatched 1 objects (1 B)\n"),
                                 err)


NGINX_CONF = """
daemon off;
master_process off;
worker_processes 1;
pid %(prefix)s/nginx.pid;
error_log %(prefix)s/error.log;
events { worker_connections 64; }
http {
  log_format proto '$server_protocol $connection $request_method $request_uri';
  access_log %(prefix)s/access.log proto;
  client_body_temp_path %(prefix)s/body;
  proxy_temp_path %(prefix)s/proxy;
  fastcgi_temp_path %(prefix)s/fastcgi;
  uwsgi_temp_path %(prefix)s/uwsgi;
  scgi_temp_path %(prefix)s/scgi;
  server {
    listen 127.0.0.1:%(port)d ssl http2;
    ssl_certificate %(cert)s;
    ssl_certificate_key %(key)s;
    location / {
      proxy_pass http://127.0.0.1:%(upstream)d;
      proxy_http_version 1.1;
      proxy_set_header Host $http_host;
    }
  }
}
"""

class SilentNameServer:
    """A name server on 127.0.0.2:53 that reads every query and answers none;
    it keeps the type of each (1 for A, 28 for AAAA)."""

    ADDRESS = "127.0.0.2"

    def __enter__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((self.ADDRESS, 53))
        self.sock.settimeout(0.1)
        self.query_types = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()
        return self

    def serve(self):
        while not self.stop.is_set():
            try:
                query = self.sock.recv(512)
            except socket.timeout:
                continue
            # The type follows the header (12 bytes) and the name's labels.
            end = 12
            while end < len(query) and query[end]:
                end += 1 + query[end]
            self.query_types.append(int.from_bytes(query[end + 1:end + 3], "big"))

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        self.sock.close()


@unittest.skipUnless(harness.EMPTY_ROOT and harness.STATIC,
                     "the static program's resolver (c-ares), in a root whose "
                     "/etc/hosts and /etc/resolv.conf the test chooses")
class NameResolutionTest(unittest.TestCase):
    """c-ares reads /etc/hosts and /etc/resolv.conf as glibc does."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def file(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_a_nul_byte_does_not_join_a_hosts_line_to_the_next(self):
        # Nothing listens on 127.0.0.2: the name's own line must be the one read.
        cases = [("short line", b"127.0.0.2 other.test\0 words\n"),
                 ("line longer than the first buffer",
                  b"127.0.0.2 other.test" + b" alias.test" * 20 + b"\0 words\n")]
        for name, line in cases:
            hosts = self.file("hosts", line + b"127.0.0.1 s3.test\n")
            with self.subTest(name), FakeS3(Bucket("b", [("k", 1)])) as server:
                r = dry_run("http://s3.test:%d" % server.port,
                            env={"BUCKETCULL_ROOT_HOSTS": hosts})
                self.assertEqual((r.returncode, r.stdout), (0, b"Matched: k\nMatched 1 objects (1 B)\n"),
                                 r.stderr)
                self.assertEqual(server.requests[0].header("host"), "s3.test:%d" % server.port)

    def test_a_silent_name_server_fails_the_run_after_its_attempts(self):
        # The bound only tells a wait of glibc's length (10 s by default)
        # from one of c-ares' own (75 s), and resolv.conf's options must be
        # read.
        server = SilentNameServer.ADDRESS
        cases = [("defaults", "nameserver %s\n" % server, 2),
                 ("options", "nameserver %s\noptions timeout:1 attempts:3\n" % server, 3)]
        for name, resolv, attempts in cases:
            resolv_conf = self.file("resolv.conf", resolv.encode())
            with self.subTest(name):
                with SilentNameServer() as silent:
                    started = time.monotonic()
                    r = dry_run("http://s3.test:9", env={"BUCKETCULL_ROOT_RESOLV": resolv_conf})
                self.assertLess(time.monotonic() - started, 30)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, b'Error: Dispatch(DispatchFailure { message: "Error '
                                           b'during dispatch: Could not resolve host: s3.test" })\n')
                # Each attempt asks for IPv4 addresses once (and for IPv6 ones
                # when the system has IPv6).
                self.assertEqual(silent.query_types.count(1), attempts, silent.query_types)


if __name__ == "__main__":
    unittest.main()
