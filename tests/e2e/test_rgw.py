"""Purges against Ceph's RADOS Gateway, a production S3 implementation that
checks signatures, evaluates bucket policies and answers per key, checked
afterwards through boto3. One cluster serves every test of the suite."""

import unittest

import harness
import local_rgw
import s3_servers_purge
from harness import matched
from s3_servers_purge import existing, fill

gateway = None


def setUpModule():
    global gateway
    if not local_rgw.available():
        raise unittest.SkipTest("ceph-mon, ceph-osd, radosgw or boto3 missing "
                                "(scripts/install-deps.sh)")
    gateway = unittest.enterModuleContext(local_rgw.Rgw())


def run(bucket, *extra, env=None):
    return harness.run(harness.against(gateway, bucket, *extra),
                       env=env or gateway.program_env())


class RgwTest(unittest.TestCase):

    def test_hostile_keys(self):
        # Each awkward case for certain, whatever the random draw holds: the
        # 1024-byte key is the longest S3 allows.
        certain = ["/logs/&", "logs/\u00e9 +%&<>\"", "logs/x]]>", "logs/cr\rx&", "logs/crlf\r\n&",
                   "logs/lf\n&", "logs/tab\t&", "logs//&", "logs/" + "\u00e9" * 509 + "&"]
        self.assertEqual(len(certain[-1].encode()), 1024)
        keys = s3_servers_purge.hostile_keys(20241216, 3000, lambda k: True)
        keys = sorted(set(keys) | set(certain), key=s3_servers_purge.s3_order)
        # Three listing pages at least, with awkward keys on both sides of
        # each page boundary (every key here is awkward).
        self.assertGreater(sum(k.startswith(s3_servers_purge.PREFIX) for k in keys), 2000)
        s3_servers_purge.run(self, gateway, keys)

    def test_denied_keys_fail_their_batch_and_stop_the_purge(self):
        # The policy denies deletion below logs/deny/, which only the second
        # batch reaches; the gateway deletes the rest of that batch and
        # reports each denied key.
        first = ["logs/a%04d" % i for i in range(1000)]
        allowed = ["logs/b%03d" % i for i in range(500)]
        denied = ["logs/deny/%03d" % i for i in range(500)]
        third = ["logs/e%02d" % i for i in range(10)]
        keys = first + allowed + denied + third
        s3 = gateway.client()
        fill(s3, "denied-batch", keys)
        s3.put_bucket_policy(Bucket="denied-batch", Policy=(
            '{"Version": "2012-10-17", "Statement": [{"Effect": "Deny", "Principal": "*", '
            '"Action": "s3:DeleteObject", "Resource": "arn:aws:s3:::denied-batch/logs/deny/*"}]}'))
        r = run("denied-batch", "--prefix", "logs/", "--actually-delete-objects")
        self.assertEqual(r.returncode, 1, r.stderr[-300:])
        self.assertEqual(r.stdout, matched(keys) + b"Matched 2010 objects (0 B)\n"
                         b"Deleting 1000 objects (out of 2010 remaining)... done.\n"
                         b"Deleting 1000 objects (out of 1010 remaining)... failed.\n")
        self.assertEqual(r.stderr, b"AccessDenied\n" * 500 + b'Error: "Error deleting objects"\n')
        self.assertEqual(existing(s3, "denied-batch", keys), denied + third)

    def test_control_character_key_fails_only_its_own_batch(self):
        # The gateway lists a key holding U+0001 (as a character reference)
        # but refuses any DeleteObjects request that names one: 400, empty
        # body, nothing of that batch deleted. The listing must still work, so
        # the first batch goes, and the refused one loses nothing.
        first = ["logs/%04d" % i for i in range(1000)]
        skipped = "logs/keep\x01"
        refused = ["logs/y", "logs/z\x01"]
        keys = first + [skipped] + refused
        s3 = gateway.client()
        fill(s3, "control-key", keys)
        args = ["--prefix", "logs/", "--regex", "^logs/([0-9]|y|z)"]
        listing = matched(first + refused) + b"Matched 1002 objects (0 B)\n"

        r = run("control-key", *args)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, listing)

        r = run("control-key", *args, "--actually-delete-objects")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, listing + b"Deleting 1000 objects (out of 1002 remaining)... done.\n"
                                   b"Deleting 2 objects (out of 2 remaining)... failed.\n")
        self.assertEqual(r.stderr, b'Request ID: None Body: \nError: "Error deleting objects"\n')
        self.assertEqual(existing(s3, "control-key", keys), [skipped] + refused)

    def test_wrong_credentials_stop_before_anything_is_deleted(self):
        keys = ["logs/a", "logs/b"]
        fill(gateway.client(), "signed", keys)
        good = gateway.program_env()
        cases = [
            ({**good, "AWS_SECRET_ACCESS_KEY": "not-the-secret"}, b"SignatureDoesNotMatch"),
            ({**good, "AWS_ACCESS_KEY_ID": "AKIDUNKNOWN000000000"}, b"InvalidAccessKeyId"),
        ]
        for env, code in cases:
            with self.subTest(code=code):
                r = run("signed", "--actually-delete-objects", env=env)
                self.assertEqual((r.returncode, r.stdout), (1, b""))
                self.assertRegex(r.stderr, rb"\AError: Unknown\(BufferedResponse \{status: 403, "
                                           rb"body: <\?xml[^\n]*<Code>" + code + rb"</Code>")
                self.assertEqual(existing(gateway.client(), "signed", keys), keys)


if __name__ == "__main__":
    unittest.main()
