"""Purges against two independent S3 implementations, moto and s3rver, each
checked afterwards through boto3."""

import unittest

import harness
import local_moto
import local_s3rver
import s3_servers_purge
from s3_servers_purge import PREFIX


def s3rver_keys(seed, count):
    """Hostile keys less those whose handling by s3rver 3.7.1 differs from S3's
    in ways that have nothing to do with the program under test."""

    def holds(key):
        # Its file store keeps "/" as folders: an empty or dot segment is
        # refused or collapsed, and the folder walk lists a deeper key out of
        # S3's order. Its DeleteObjects reader trims white space around a key
        # (and so deletes another key) and reads "007" or "true" as a number or
        # boolean (an InternalError).
        return key.count("/") <= 1 and key == key.strip()

    keys = s3_servers_purge.hostile_keys(seed, count, holds)
    # Objects are files named "<key>._S3rver_object", so a key that is a
    # prefix of another lists after it, out of order, and the next page (which
    # resumes after the last key by comparison) could skip it.
    keys = [k for i, k in enumerate(keys) if i + 1 == len(keys) or not keys[i + 1].startswith(k)]
    # Its continuation token keeps the last key of a page only up to a line
    # break, so the next page would repeat keys: no page may end on one.
    while True:
        page_ends = [k for k in keys if k.startswith(PREFIX)][999::1000]
        broken = [k for k in page_ends if "\r" in k or "\n" in k]
        if not broken:
            return keys
        keys.remove(broken[0])


@unittest.skipUnless(local_moto.available(), "moto_server or boto3 missing")
class MotoTest(unittest.TestCase):

    def test_hostile_keys(self):
        # moto refuses to store a key that holds a line feed (its PUT answers 404).
        keys = s3_servers_purge.hostile_keys(20240611, 2000, lambda k: "\n" not in k)
        with local_moto.MotoServer() as moto:
            s3_servers_purge.run(self, moto, keys)


@unittest.skipUnless(local_s3rver.available(),
                     "node, boto3 or s3rver (scripts/install-deps.sh) missing")
class S3rverTest(unittest.TestCase):

    def test_hostile_keys(self):
        keys = s3rver_keys(20240611, 2400)
        with local_s3rver.S3rver() as server:
            s3_servers_purge.run(self, server, keys)

    def test_carriage_return_is_not_a_line_feed(self):
        # s3rver lists a key holding a carriage return with the raw byte, which
        # an XML reader that normalises line ends would read as a line feed.
        keys = ["logs/r\rx", "logs/r\nx", "logs/rx"]
        with local_s3rver.S3rver() as server:
            s3 = server.client()
            s3.create_bucket(Bucket="cr-keys")
            for k in keys:
                s3.put_object(Bucket="cr-keys", Key=k, Body=b"12")
            r = harness.run(harness.against(server, "cr-keys", "--regex", "\\r",
                                            "--actually-delete-objects"),
                            env=server.program_env())
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"Matched: logs/r\rx\nMatched 1 objects (2 B)\n"
                                       b"Deleting 1 objects (out of 1 remaining)... done.\n")
            left = []
            for k in keys:
                try:
                    s3.head_object(Bucket="cr-keys", Key=k)
                    left.append(k)
                except s3.exceptions.ClientError:
                    pass
            self.assertEqual(left, ["logs/r\nx", "logs/rx"])


if __name__ == "__main__":
    unittest.main()
