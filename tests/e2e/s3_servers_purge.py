"""One purge over keys built to trip up XML, URL, signing and path handling,
run against an S3 implementation of others: afterwards exactly the keys below the
prefix that match are gone, every other key is still there."""

import random
import re
from concurrent.futures import ThreadPoolExecutor

import harness

BUCKET = "hostile-keys"
PREFIX = "logs/"
# Pieces that XML, URLs, signing or file stores treat specially.
PIECES = ["&", "<", ">", '"', "'", "\r", "\n", "\t", " ", "]]>", "]", "/", "//", ".", "..",
          "%", "%2F", "+", "?", "#", "=", ";", "~", "\u00e9", "\u4e2d", "\U0001f600",
          "a", "b", "0"]
HEADS = ["logs/"] * 6 + ["logs", "logs/sub/", "other/"]
PATTERN = "[&\\r\u00e9+]|\\]\\]>|/  "  # RE2 and Python read it alike


def s3_order(key):
    return key.encode()


def hostile_keys(seed, count, holds):
    """`count` distinct keys that `holds` accepts, in S3's listing order."""
    rng = random.Random(seed)
    keys = set()
    while len(keys) < count:
        middle = "".join(rng.choice(PIECES) for _ in range(rng.randint(1, 12)))
        key = rng.choice(HEADS) + " " * rng.randint(0, 2) + middle + " " * rng.randint(0, 2)
        if holds(key):
            keys.add(key)
    return sorted(keys, key=s3_order)


def fill(s3, bucket, keys, body=lambda key: b""):
    """Creates `bucket` and puts every key of `keys` into it, several at once."""
    s3.create_bucket(Bucket=bucket)
    with ThreadPoolExecutor(8) as pool:
        list(pool.map(lambda k: s3.put_object(Bucket=bucket, Key=k, Body=body(k)), keys))


def existing(s3, bucket, keys):
    """The keys of `keys` that the server still holds, asked one by one (HEAD),
    so no listing quirk of the server can hide or invent one."""
    from botocore.exceptions import ClientError

    def exists(key):
        try:
            s3.head_object(Bucket=bucket, Key=key)
            return True
        except ClientError as e:
            if e.response["Error"]["Code"] in ("404", "NoSuchKey"):
                return False
            raise

    with ThreadPoolExecutor(8) as pool:
        return [k for k, there in zip(keys, pool.map(exists, keys)) if there]


def run(test, server, keys):
    """Fills a bucket of `server` with `keys` (in S3 order), runs a dry run and
    a purge with the server's credentials, and checks both outputs and what is
    left."""
    s3 = server.client()
    expected = [k for k in keys if k.startswith(PREFIX) and re.search(PATTERN, k)]
    test.assertGreater(len(expected), 1000)  # at least two deletion batches
    # One object of 1408 bytes among empty ones: the total size is known, and
    # its text is a halfway case of the rounding.
    fill(s3, BUCKET, keys, lambda k: b"x" * 1408 if k == expected[0] else b"")
    args = harness.against(server, BUCKET, "--prefix", PREFIX, "--regex", PATTERN)
    env = server.program_env()
    listing = harness.matched(expected) + b"Matched %d objects (1.38 KiB)\n" % len(expected)

    r = harness.run(args, env=env)
    test.assertEqual((r.returncode, r.stderr), (0, b""))
    test.assertEqual(r.stdout, listing)

    r = harness.run(args + ["--actually-delete-objects"], env=env)
    test.assertEqual((r.returncode, r.stderr), (0, b""))
    test.assertEqual(r.stdout, listing + harness.deletion_lines(len(expected)))
    gone = set(expected)
    test.assertEqual(existing(s3, BUCKET, keys), [k for k in keys if k not in gone])
