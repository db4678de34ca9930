"""Purges: exactly the matched keys reach the service, in order, in batches."""

import os
import random
import re
import tempfile
import unittest
import xml.etree.ElementTree as ET

import harness
import local_moto
from fake_s3 import Bucket, FakeS3, Response, content_md5, error_xml, list_page_xml

def purge(server, bucket, *extra):
    return harness.run(harness.against(server, bucket, "--actually-delete-objects", *extra))


class DeletionTest(unittest.TestCase):

    def test_request_for_keys_a_and_b_amp_c(self):
        bucket = Bucket("b", [("a", 1), ("b&c", 2), ("keep", 3)])
        with FakeS3(bucket) as server:
            r = purge(server, "b", "--regex", "^(a|b&c)$")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"Matched: a\nMatched: b&c\nMatched 2 objects (3 B)\n"
                                   b"Deleting 2 objects (out of 2 remaining)... done.\n")
        post = [req for req in server.requests if req.method == "POST"]
        self.assertEqual(len(post), 1)
        self.assertEqual((post[0].path, post[0].query), ("/b", "delete="))
        self.assertEqual(post[0].body,
                         b'<?xml version="1.0" encoding="UTF-8"?><Delete><Object><Key>a</Key>'
                         b"</Object><Object><Key>b&amp;c</Key></Object><Quiet>true</Quiet></Delete>")
        self.assertEqual(post[0].header("Content-MD5"), "MiYoWi5yUs/gFF1Ujg/qig==")
        self.assertEqual(bucket.objects, [("keep", 3)])

    def test_three_batches_delete_every_matched_key_in_order(self):
        keys = ["k%04d" % i for i in range(2500)]
        bucket = Bucket("b", [(k, 1) for k in keys] + [("keep", 1)])
        with FakeS3(bucket) as server:
            r = purge(server, "b", "--regex", "^k\\d")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.endswith(
            b"Matched 2500 objects (2.44 KiB)\n"
            b"Deleting 1000 objects (out of 2500 remaining)... done.\n"
            b"Deleting 1000 objects (out of 1500 remaining)... done.\n"
            b"Deleting 500 objects (out of 500 remaining)... done.\n"), r.stdout[-300:])
        self.assertEqual(len([req for req in server.requests if req.method == "POST"]), 3)
        self.assertEqual(bucket.deleted, keys)
        self.assertEqual(bucket.objects, [("keep", 1)])

    def test_second_of_three_batches_fails(self):
        entries = Response(200, b"<DeleteResult><Error><Key>k1</Key><Code>AccessDenied</Code>"
                                b"<Message>Access Denied</Message></Error>"
                                b"<Error><Code>InternalError</Code></Error></DeleteResult>")
        status = Response(403, error_xml("AccessDenied", "Access Denied"),
                          [("x-amzn-RequestId", "REQ9")])
        # What Amazon S3 answers under load: status 200, an error document as
        # the whole body, its request id as x-amz-request-id.
        slow_down = Response(200, error_xml("SlowDown", "Please reduce your request rate."),
                             [("x-amz-request-id", "S3REQ")])
        cases = [
            (entries, b"Access Denied\nInternalError\n"),
            (status, b'Request ID: Some("REQ9") Body: ' + status.body + b"\n"),
            (slow_down, b'Request ID: Some("S3REQ") Body: ' + slow_down.body + b"\n"),
        ]
        for failure, details in cases:
            with self.subTest(details=details):
                bucket = Bucket("b", [("k%04d" % i, 1) for i in range(2500)])
                posts = []

                def handler(req):
                    if req.method == "POST":
                        posts.append(req)
                        if len(posts) == 2:
                            return failure
                    return bucket(req)

                with FakeS3(handler) as server:
                    r = purge(server, "b")
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stdout.endswith(
                    b"Matched 2500 objects (2.44 KiB)\n"
                    b"Deleting 1000 objects (out of 2500 remaining)... done.\n"
                    b"Deleting 1000 objects (out of 1500 remaining)... failed.\n"), r.stdout[-300:])
                self.assertEqual(r.stderr, details + b'Error: "Error deleting objects"\n')
                self.assertEqual(len(posts), 2)
                self.assertEqual(len(bucket.objects), 1500)

    def test_deletes_exactly_the_matched_keys_whatever_they_hold(self):
        rng = random.Random(20240517)
        alphabet = ["&", "<", ">", '"', "'", "\r", "\n", "\t", "\x01", "\x1f", " ", "]]>", "]",
                    "/", "//",
                    "\u00e9", "\u4e2d", "\U0001f600", "a", "b", "x", "0", "."]
        keys = set()
        while len(keys) < 3000:
            middle = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 24)))
            keys.add(" " * rng.randint(0, 2) + middle + " " * rng.randint(0, 2))
        keys = sorted(keys)
        rng.shuffle(keys)
        pattern = "[&\\r\u00e9]|\\]\\]>|^ "  # RE2 and Python read it alike
        expected = [k for k in keys if re.search(pattern, k)]
        self.assertGreater(len(expected), 1000)
        self.assertLess(len(expected), len(keys))

        bucket = Bucket("b", [(k, 1) for k in keys])
        with FakeS3(bucket) as server:
            r = purge(server, "b", "--regex", pattern)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Matched %d objects" % len(expected), r.stdout)
        # The server's own conforming XML reader saw exactly the matched keys.
        self.assertEqual(bucket.deleted, expected)
        self.assertEqual([k for k, _ in bucket.objects], [k for k in keys if k not in set(expected)])

    @unittest.skipUnless(local_moto.available(), "moto_server or boto3 missing")
    def test_purge_against_moto(self):
        keys = ["logs/2024/05/%02d/host-%d/part-%04d.json.gz" % (d, h, p)
                for d in (16, 17) for h in range(4) for p in range(170)]
        keys += ["logs/odd & name.tmp", "logs/caf\u00e9 tmp.tmp", "logs/q'uote.tmp", "other/x.tmp"]
        pattern = r"(host-[012]/|\.tmp$)"
        with local_moto.MotoServer() as moto:
            s3 = moto.client()
            s3.create_bucket(Bucket="demo")
            for k in keys:
                s3.put_object(Bucket="demo", Key=k, Body=b"x" * (len(k) % 7))
            listed = moto.all_keys("demo")
            selected = [k for k in listed if k.startswith("logs/") and re.search(pattern, k)]

            r = harness.run(harness.against(moto, "demo", "--prefix", "logs/", "--regex", pattern))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(len(selected), 1023)
            listing = harness.matched(selected)
            self.assertTrue(r.stdout.startswith(listing), r.stdout[-200:])
            self.assertRegex(r.stdout[len(listing):], rb"^Matched 1023 objects \([^)]*\)\n$")

            r = purge(moto, "demo", "--prefix", "logs/", "--regex", pattern)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(r.stdout.endswith(
                b"Deleting 1000 objects (out of 1023 remaining)... done.\n"
                b"Deleting 23 objects (out of 23 remaining)... done.\n"), r.stdout[-200:])
            self.assertEqual(moto.all_keys("demo"), [k for k in listed if k not in set(selected)])


class LargeListTest(unittest.TestCase):
    """A purge whose matched keys outgrow the program's memory budget for them
    (64 MiB): the rest goes to a temporary file and comes back in order."""

    # 70,000 keys of about a kilobyte; every 50th one is kept, so 68,600
    # matched keys (about 70 MB) must be deleted.
    COUNT = 70000

    @classmethod
    def setUpClass(cls):
        cls.keys = ["big/%06d/%s" % (i, "kept" if i % 50 == 0 else "gone") + "x" * 1000
                    for i in range(cls.COUNT)]
        cls.matched = [k for k in cls.keys if "/gone" in k]
        cls.pages = [list_page_xml([(k, 3) for k in cls.keys[start:start + 1000]],
                                   "tok-%d" % (start + 1000) if start + 1000 < cls.COUNT else None)
                     for start in range(0, cls.COUNT, 1000)]

    def serve(self, bodies):
        """A handler: the listing from the pages, DeleteObjects read by a
        conforming XML reader, each batch's keys appended to `bodies`."""
        def handler(req):
            if req.method == "GET":
                token = req.params().get("continuation-token", ["tok-0"])[0]
                return Response(200, self.pages[int(token[len("tok-"):]) // 1000])
            root = ET.fromstring(req.body)
            bodies.append([o.findtext("Key") for o in root.findall("Object")])
            return Response(200, b"<DeleteResult></DeleteResult>")
        return handler

    def temporary_folder_env(self, folder):
        # Windows takes TMP (then TEMP); wine itself needs TMPDIR as it is.
        # (wine sets both from its registry, so there the folder stays wine's.)
        if harness.WINDOWS:
            return {"TMP": harness.native_path(folder), "TEMP": harness.native_path(folder)}
        return {"TMPDIR": folder}

    def run_with_temporary_folder(self, folder, *extra):
        batches = []
        with FakeS3(self.serve(batches)) as server:
            r = harness.run(harness.against(server, "b", "--regex", "/gone", *extra),
                            env=self.temporary_folder_env(folder))
        return r, batches

    def test_a_list_past_the_budget_is_deleted_in_the_same_batches(self):
        with tempfile.TemporaryDirectory() as folder:
            r, batches = self.run_with_temporary_folder(folder, "--actually-delete-objects")
            self.assertEqual(os.listdir(folder), [])  # the file went with the process
        self.assertEqual(r.returncode, 0, r.stderr[-500:])
        n = len(self.matched)
        expected = (harness.matched(self.matched) + b"Matched %d objects (200.98 KiB)\n" % n +
                    harness.deletion_lines(n))
        self.assertTrue(r.stdout == expected, r.stdout[-300:])
        self.assertEqual([len(b) for b in batches], [1000] * (n // 1000) + [n % 1000])
        self.assertTrue(sum(batches, []) == self.matched)

    @unittest.skipIf(harness.WINDOWS, "wine sets TMP and TEMP from its registry, over the "
                                      "environment it is started with")
    def test_a_temporary_folder_that_cannot_be_written_ends_a_purge_before_any_deletion(self):
        with tempfile.TemporaryDirectory() as parent:
            a_file = os.path.join(parent, "a-file")
            open(a_file, "w").close()
            # A read-only folder would not do: root writes there all the same.
            cases = [(os.path.join(parent, "missing"),
                      "The system cannot find the path specified. (os error 3)" if harness.WINDOWS
                      else "No such file or directory (os error 2)"),
                     (a_file, "(os error 267)" if harness.WINDOWS
                      else "Not a directory (os error 20)")]
            for folder, reason in cases:
                with self.subTest(folder=folder):
                    r, batches = self.run_with_temporary_folder(folder, "--actually-delete-objects")
                    self.assertEqual(r.returncode, 101, r.stderr)
                    self.assertEqual(batches, [])
                    self.assertNotIn(b"Deleting", r.stdout)
                    self.assertFalse(r.stdout.endswith(b")\n"), r.stdout[-200:])  # no summary
                    line = r.stderr.decode().splitlines()[0]
                    self.assertIn("'failed keeping the match list in a temporary file in %s: "
                                  % harness.native_path(folder), line)
                    self.assertIn(reason, line)

                    # A dry run keeps no keys, so it never needs the folder.
                    r, batches = self.run_with_temporary_folder(folder)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(r.stdout.endswith(
                        b"\nMatched %d objects (200.98 KiB)\n" % len(self.matched)))


if __name__ == "__main__":
    unittest.main()
