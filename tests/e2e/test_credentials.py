"""Credentials from every source of the chain, and signatures the fake
server checks on its own with the secret it knows."""

import datetime
import hashlib
import hmac
import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
import urllib.parse

import harness
from fake_s3 import Bucket, FakeS3, Response

REGION = "eu-north-1"
NO_CREDENTIALS = (b'Error: Credentials(CredentialFailure { message: "Couldn\'t find AWS '
                  b'credentials in environment, credentials file, or IAM role." })\n')

# Key id -> (secret, session token or None): the only credentials the fake
# S3 accepts. Each source hands out its own, so a request shows its source.
KEYS = {
    "AKIDENV": ("env/secret+key", "ENV-SESSION-TOKEN+/="),
    "AKIDFILE": ("file/secret", None),
    "AKIDBUILD": ("build/secret", "BUILD-TOKEN"),
    "AKIDPROCESS": ("process/secret", "PROCESS-TOKEN"),
    "AKIDCONTAINER": ("container/secret", "CONTAINER-TOKEN"),
    "AKIDROLE": ("role/secret", "ROLE-TOKEN"),
}
ALL_SECRETS = [s for pair in KEYS.values() for s in pair if s] + ["container-auth-token"]


def _hmac(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def _canonical_query(query):
    pairs = []
    for part in query.split("&") if query else []:
        name, _, value = part.partition("=")
        pairs.append((urllib.parse.quote(urllib.parse.unquote(name), safe="-_.~"),
                      urllib.parse.quote(urllib.parse.unquote(value), safe="-_.~")))
    return "&".join("%s=%s" % p for p in sorted(pairs))


def check_signature(req):
    """Checks a request the way S3 does; returns the key id or raises."""
    auth = req.header("authorization")
    if auth is None:
        raise AssertionError("unsigned request")
    algorithm, _, fields = auth.partition(" ")
    assert algorithm == "AWS4-HMAC-SHA256", auth
    parts = dict(f.strip().split("=", 1) for f in fields.split(","))
    key_id, date, region, service, terminal = parts["Credential"].split("/")
    assert (region, service, terminal) == (REGION, "s3", "aws4_request"), auth
    secret, token = KEYS[key_id]
    assert req.header("x-amz-security-token") == token, "session token"
    amz_date = req.header("x-amz-date")
    assert amz_date.startswith(date), amz_date
    sent = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ").replace(
        tzinfo=datetime.timezone.utc)
    assert abs((datetime.datetime.now(datetime.timezone.utc) - sent).total_seconds()) < 300
    payload_hash = hashlib.sha256(req.body).hexdigest()
    assert req.header("x-amz-content-sha256") == payload_hash, "payload hash"

    signed = parts["SignedHeaders"].split(";")
    for needed in ["host", "x-amz-content-sha256", "x-amz-date"] + (
            ["x-amz-security-token"] if token else []):
        assert needed in signed, (needed, signed)
    canonical_headers = "".join(
        "%s:%s\n" % (name, " ".join(req.header(name).split())) for name in signed)
    canonical = "\n".join([req.method, req.path, _canonical_query(req.query), canonical_headers,
                           parts["SignedHeaders"], payload_hash])
    scope = "%s/%s/s3/aws4_request" % (date, region)
    string_to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope,
                                hashlib.sha256(canonical.encode()).hexdigest()])
    key = _hmac(("AWS4" + secret).encode(), date)
    for step in (region, "s3", "aws4_request"):
        key = _hmac(key, step)
    expected = hmac.new(key, string_to_sign.encode(), hashlib.sha256).hexdigest()
    assert parts["Signature"] == expected, "signature does not match"
    return key_id


class VerifyingBucket(Bucket):
    """A bucket that answers only requests whose signature verifies."""

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.key_ids = []
        self.rejections = []

    def __call__(self, req):
        try:
            self.key_ids.append(check_signature(req))
        except (AssertionError, KeyError, ValueError) as e:
            self.rejections.append(repr(e))
            return Response(403, b"<Error><Code>SignatureDoesNotMatch</Code></Error>")
        return super().__call__(req)


def write(path, text, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if mode:
        os.chmod(path, mode)


def document(key_id, token_name="Token", expires_in=3600):
    expiry = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=expires_in)
    return json.dumps({"Code": "Success", "AccessKeyId": key_id,
                       "SecretAccessKey": KEYS[key_id][0], token_name: KEYS[key_id][1],
                       "Expiration": expiry.strftime("%Y-%m-%dT%H:%M:%SZ")}).encode()


class CredentialSourcesTest(unittest.TestCase):

    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        self.bucket = VerifyingBucket("b", [("a/1", 1), ("a/2", 2), ("a/3", 3)], page_size=1)
        self.s3 = self.enterContext(FakeS3(self.bucket))

    def aws_file(self, name, text):
        write(os.path.join(self.home.name, ".aws", name), text)

    def run_tool(self, env=None, default_paths=False):
        full = harness.base_env(self.home.name, env, credentials=False)
        if default_paths:  # found in the profile folder rather than named by the variables
            del full["AWS_CONFIG_FILE"], full["AWS_SHARED_CREDENTIALS_FILE"]
        return subprocess.run(harness.command(harness.against(self.s3, "b", region=REGION)),
                              env=full,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

    def assert_listed_with(self, result, key_id):
        self.assertEqual(self.bucket.rejections, [])
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"Matched: a/1\nMatched: a/2\nMatched: a/3\n"
                                        b"Matched 3 objects (6 B)\n")
        self.assertEqual(self.bucket.key_ids, [key_id] * 3)

    def assert_no_credentials(self, result):
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, b"", NO_CREDENTIALS))
        self.assertEqual(self.s3.requests, [])

    def test_environment_with_session_token_and_expiry(self):
        r = self.run_tool({"AWS_ACCESS_KEY_ID": "AKIDENV",
                           "AWS_SECRET_ACCESS_KEY": KEYS["AKIDENV"][0],
                           "AWS_SESSION_TOKEN": KEYS["AKIDENV"][1],
                           "AWS_CREDENTIAL_EXPIRATION": "2999-01-01T00:00:00+01:00"})
        self.assert_listed_with(r, "AKIDENV")

    def test_deletion_signs_its_body_and_content_md5(self):
        r = subprocess.run(
            harness.command(harness.against(self.s3, "b", "--regex", "[12]$",
                                            "--actually-delete-objects", region=REGION)),
            env=harness.base_env(self.home.name, {
                "AWS_ACCESS_KEY_ID": "AKIDFILE", "AWS_SECRET_ACCESS_KEY": KEYS["AKIDFILE"][0]},
                credentials=False),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(self.bucket.rejections, [])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.bucket.objects, [("a/3", 3)])
        post = [q for q in self.s3.requests if q.method == "POST"]
        self.assertEqual(len(post), 1)
        self.assertIn("SignedHeaders=content-md5;content-type;host;x-amz-content-sha256;x-amz-date,",
                      post[0].header("authorization"))

    def test_credentials_file_under_home_and_profiles(self):
        self.aws_file("credentials",
                      "[default]\naws_access_key_id = AKIDFILE\n"
                      "aws_secret_access_key = %s\n\n[build]\naws_access_key_id=AKIDBUILD\n"
                      "aws_secret_access_key=%s\naws_session_token=%s\n"
                      % (KEYS["AKIDFILE"][0], *KEYS["AKIDBUILD"]))
        self.assert_listed_with(self.run_tool(default_paths=True), "AKIDFILE")
        self.bucket.key_ids.clear()
        self.assert_listed_with(self.run_tool({"AWS_PROFILE": "build"}, default_paths=True),
                                "AKIDBUILD")

    def credential_process(self, path, version, quote="'"):
        """A credential_process value that prints the process credentials with
        `version`, and a line for standard error. On Windows the program is the
        test child, and a shell script elsewhere."""
        if harness.WINDOWS:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copy(harness.CHILD, path + ".exe")
            return ("%s%s.exe%s json Version %d AccessKeyId AKIDPROCESS SecretAccessKey %s "
                    "SessionToken %s --stderr 'not for stdout'"
                    % (quote, harness.native_path(path), quote, version, *KEYS["AKIDPROCESS"]))
        write(path, "#!/bin/sh\n"
                    "echo 'not for stdout' >&2\n"
                    "printf '{\"Version\": %%s, \"AccessKeyId\": \"AKIDPROCESS\", "
                    "\"SecretAccessKey\": \"%s\", \"SessionToken\": \"%s\"}' \"$2\"\n"
                    % KEYS["AKIDPROCESS"], stat.S_IRWXU)
        return "%s%s%s --version %d" % (quote, path, quote, version)

    @unittest.skipIf(harness.EMPTY_ROOT, "the empty root holds no shell to run the process")
    def test_credential_process_of_a_config_profile(self):
        # A path with a space, quoted as a shell would need it; never run by
        # one, so the words after it arrive as they are.
        script = os.path.join(self.home.name, "my tools", "creds")
        self.aws_file("config", "[default]\nregion = x\n[profile build]\n"
                                "credential_process = %s ; $HOME\n"
                                % self.credential_process(script, 1))
        self.aws_file("credentials", "[build]\naws_access_key_id=AKIDFILE\n"
                                     "aws_secret_access_key=%s\n" % KEYS["AKIDFILE"][0])
        self.assert_listed_with(self.run_tool({"AWS_PROFILE": "build"}), "AKIDPROCESS")

        # Version 2 fails the profile source (not read from the credentials
        # file then) and the chain goes on to the container.
        self.aws_file("config", "[profile build]\ncredential_process = %s\n"
                                % self.credential_process(script, 2))
        container = FakeS3(lambda req: Response(200, document("AKIDCONTAINER")))
        with container:
            r = self.run_tool({"AWS_PROFILE": "build",
                               "AWS_CONTAINER_CREDENTIALS_FULL_URI": container.endpoint + "/c"})
        self.bucket.key_ids = self.bucket.key_ids[3:]
        self.assert_listed_with(r, "AKIDCONTAINER")

    def test_container_endpoint_with_authorization_token_asked_once(self):
        with FakeS3(lambda req: Response(200, document("AKIDCONTAINER"))) as container:
            r = self.run_tool({"AWS_CONTAINER_CREDENTIALS_FULL_URI": container.endpoint + "/v2/x",
                               "AWS_CONTAINER_AUTHORIZATION_TOKEN": "container-auth-token"})
        self.assert_listed_with(r, "AKIDCONTAINER")
        self.assertEqual([(q.method, q.path, q.header("authorization"))
                          for q in container.requests],
                         [("GET", "/v2/x", "container-auth-token")])

    def test_pod_identity_token_file(self):
        """The token file comes before the variable; one that cannot be sent
        ends the chain, naming the file, rather than letting the instance
        metadata answer with the node's role."""
        token_file = os.path.join(self.home.name, "eks-pod-identity-token")
        failure = (b'Error: Credentials(CredentialFailure { message: "%s '
                   + harness.native_path(token_file).replace("\\", "\\\\").encode() + b"%s")
        cases = [
            ("Bearer pod-token", 0, None),
            (None, 1, failure % (b"Couldn't read the container authorization token file", b": ")),
            # As botocore: the content exactly, and a line end is no part of a header.
            ("Bearer pod-token\n", 1,
             failure % (b"The container authorization token file", b" holds a line end")),
            # Far more than a request can carry: refused after reading 64 KiB.
            ("B" * (1 << 20), 1, failure % (b"The container authorization token file",
                                          b" holds more than 65536 bytes")),
        ]
        for content, status, stderr_start in cases:
            with self.subTest(content=content and content[:40]):
                if content is None:
                    if os.path.exists(token_file):
                        os.remove(token_file)
                else:
                    write(token_file, content)
                self.s3.requests.clear()
                self.bucket.key_ids.clear()
                with FakeS3(lambda req: Response(200, document("AKIDCONTAINER"))) as container, \
                        FakeS3(lambda req: Response(200, b"node-role")) as metadata:
                    r = self.run_tool({
                        "AWS_CONTAINER_CREDENTIALS_FULL_URI": container.endpoint + "/v1/credentials",
                        "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE": harness.native_path(token_file),
                        "AWS_CONTAINER_AUTHORIZATION_TOKEN": "container-auth-token",
                        "AWS_EC2_METADATA_DISABLED": "false",
                        "AWS_EC2_METADATA_SERVICE_ENDPOINT": metadata.endpoint})
                if status == 0:
                    self.assert_listed_with(r, "AKIDCONTAINER")
                    self.assertEqual([q.header("authorization") for q in container.requests],
                                     ["Bearer pod-token"])
                else:
                    self.assertEqual((r.returncode, r.stdout), (1, b""))
                    self.assertTrue(r.stderr.startswith(stderr_start), r.stderr)
                    self.assertEqual((container.requests, self.s3.requests), ([], []))
                self.assertEqual(metadata.requests, [])

    def test_credentials_near_expiry_are_fetched_again(self):
        # Ten seconds left is inside the 20-second margin: every request asks.
        with FakeS3(lambda req: Response(200, document("AKIDCONTAINER", expires_in=10))) as c:
            r = self.run_tool({"AWS_CONTAINER_CREDENTIALS_FULL_URI": c.endpoint + "/x"})
        self.assert_listed_with(r, "AKIDCONTAINER")
        self.assertEqual(len(c.requests), 3)

    def test_instance_metadata_with_and_without_token(self):
        base = "/latest/meta-data/iam/security-credentials/"

        def imds(token_status):
            def handler(req):
                if req.method == "PUT" and req.path == "/latest/api/token":
                    if req.header("x-aws-ec2-metadata-token-ttl-seconds") != "21600":
                        return Response(400)
                    return Response(token_status, b"IMDS-TOKEN" if token_status == 200 else b"")
                if token_status == 200 and req.header("x-aws-ec2-metadata-token") != "IMDS-TOKEN":
                    return Response(401)
                if req.method == "GET" and req.path == base:
                    return Response(200, b"my-role")
                if req.method == "GET" and req.path == base + "my-role":
                    return Response(200, document("AKIDROLE"))
                return Response(404)
            return handler

        for token_status in (200, 405):
            with self.subTest(token_status=token_status), FakeS3(imds(token_status)) as metadata:
                self.bucket.key_ids.clear()
                r = self.run_tool({"AWS_EC2_METADATA_DISABLED": "false",
                                   "AWS_EC2_METADATA_SERVICE_ENDPOINT": metadata.endpoint + "/"})
                self.assert_listed_with(r, "AKIDROLE")
                self.assertEqual([(q.method, q.path, q.header("x-aws-ec2-metadata-token"))
                                  for q in metadata.requests],
                                 [("PUT", "/latest/api/token", None),
                                  ("GET", base, "IMDS-TOKEN" if token_status == 200 else None),
                                  ("GET", base + "my-role",
                                   "IMDS-TOKEN" if token_status == 200 else None)])

    def test_anonymous_credentials_send_no_signature(self):
        self.aws_file("credentials",
                      "[default]\naws_access_key_id =\naws_secret_access_key =\n")
        r = self.run_tool()
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(self.s3.requests), 1)
        names = {name.lower() for name, _ in self.s3.requests[0].headers}
        self.assertEqual(names & {"authorization", "x-amz-date", "x-amz-content-sha256",
                                  "x-amz-security-token"}, set())

    def test_no_credentials_anywhere(self):
        cases = {
            "nothing": {},
            "secret empty": {"AWS_ACCESS_KEY_ID": "AKIDENV", "AWS_SECRET_ACCESS_KEY": ""},
            "metadata switched off in capitals": {"AWS_EC2_METADATA_DISABLED": "TRUE"},
        }
        self.aws_file("credentials", "[default]\naws_access_key_id = AKIDFILE\n")
        for name, env in cases.items():
            with self.subTest(name):
                self.assert_no_credentials(self.run_tool(env))

    @unittest.skipIf(harness.EMPTY_ROOT, "the empty root holds no shell to run the process")
    def test_failing_sources_leak_no_secret(self):
        script = os.path.join(self.home.name, "creds")
        if harness.WINDOWS:
            # Unquoted, a Windows path needs forward slashes: the value is
            # split by shell rules, where a backslash escapes.
            shutil.copy(harness.CHILD, script + ".exe")
            command = "%s.exe json AccessKeyId AKIDPROCESS SecretAccessKey %s SessionToken %s " \
                      "--stderr %s --exit 1" % ((harness.native_path(script).replace("\\", "/"),)
                                                + KEYS["AKIDPROCESS"] + (KEYS["AKIDFILE"][0],))
        else:
            write(script, "#!/bin/sh\necho '%s %s'\necho '%s' >&2\nexit 1\n"
                          % (KEYS["AKIDPROCESS"] + (KEYS["AKIDFILE"][0],)), stat.S_IRWXU)
            command = script
        self.aws_file("config", "[default]\ncredential_process = %s\n" % command)
        # Plain HTTP to a host outside the loopback names is never asked, so
        # its token cannot travel in the clear. (0.0.0.0 still reaches this
        # machine, should the check ever let it through.)
        with FakeS3(lambda req: Response(200, document("AKIDCONTAINER"))) as container:
            r = self.run_tool({
                "AWS_CONTAINER_CREDENTIALS_FULL_URI": "http://0.0.0.0:%d/creds" % container.port,
                "AWS_CONTAINER_AUTHORIZATION_TOKEN": "container-auth-token",
                "AWS_SESSION_TOKEN": KEYS["AKIDENV"][1]})
        self.assertEqual(container.requests, [])
        self.assert_no_credentials(r)
        for secret in ALL_SECRETS:
            self.assertNotIn(secret.encode(), r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
