"""Dry runs against the fake S3 server: what is listed, matched and summed."""

import unittest

import harness
from fake_s3 import OMIT, Bucket, FakeS3, Response, list_page_xml

from harness import matched


def dry_run(server, bucket, *extra):
    return harness.run(harness.against(server, bucket, *extra))


class ListingTest(unittest.TestCase):

    def test_matches_under_prefix_and_summary(self):
        objects = [
            ("logs/2021-01.txt", 1000), ("logs/2021/02/x.gz", 500),
            ("logs/2022-01.txt", 7), ("logs/sub/2021", 9),  # the regex sees the whole key
            ("logs/", None), ("other/2021-01.txt", 3),
        ]
        bucket = Bucket("b", objects)
        with FakeS3(bucket) as server:
            r = dry_run(server, "b", "--prefix", "logs/", "--regex", "^logs/2021")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, matched(["logs/2021-01.txt", "logs/2021/02/x.gz"]) +
                         b"Matched 2 objects (1.46 KiB)\n")
        self.assertEqual(r.stderr, b"")
        self.assertEqual(len(server.requests), 1)
        self.assertEqual(server.requests[0].method, "GET")
        self.assertEqual(server.requests[0].path, "/b")
        self.assertEqual(server.requests[0].params(),
                         {"list-type": ["2"], "max-keys": ["1000"], "prefix": ["logs/"]})

    def test_keys_are_printed_exactly_as_listed(self):
        # A raw CR must stay a CR; references resolved, control characters
        # included; whitespace kept.
        body = (b'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult>'
                b"<Contents><Key>raw\rcr</Key><Size>1</Size></Contents>"
                b"<Contents><Key>ref&#13;cr &amp; &lt;x&gt;</Key><Size>1</Size></Contents>"
                b"<Contents><Key>ctl&#x1;&#31;</Key><Size>1</Size></Contents>"
                b"<Contents><Key>   </Key></Contents>"
                b"<Contents><Size>5000</Size></Contents>"
                b"<Contents><Key>caf\xc3\xa9</Key><Size>-2</Size></Contents>"
                b"</ListBucketResult>")
        with FakeS3(lambda req: Response(200, body)) as server:
            r = dry_run(server, "b")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"Matched: raw\rcr\nMatched: ref\rcr & <x>\n"
                                   b"Matched: ctl\x01\x1f\nMatched:    \n"
                                   b"Matched: caf\xc3\xa9\nMatched 5 objects (1 B)\n")

    def test_pages_follow_the_continuation_token(self):
        keys = ["p/%04d" % i for i in range(2500)]
        bucket = Bucket("b", [(k, 10) for k in keys] + [("q/0", 1)])
        with FakeS3(bucket) as server:
            r = dry_run(server, "b", "--prefix", "p/")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, matched(keys) + b"Matched 2500 objects (24.41 KiB)\n")
        tokens = [req.params().get("continuation-token") for req in server.requests]
        self.assertEqual(tokens, [None, ["tok-1000"], ["tok-2000"]])
        self.assertEqual(len(server.connections()), 1)

    def test_a_token_is_followed_and_a_truncated_page_must_give_one(self):
        listed = b"Matched: a\nMatched: b\nMatched 2 objects (2 B)\n"
        deleted = b"Deleting 2 objects (out of 2 remaining)... done.\n"
        truncated_without_token = (
            b"Error: Parse(\"Failed to parse ListObjectsV2 response: the page says the listing "
            b"is truncated but gives no continuation token\")\n")
        cases = [
            # (second page's IsTruncated, status, stdout, stderr)
            (False, 0, listed + deleted, b""),
            (OMIT, 0, listed + deleted, b""),
            # Services that answer ListObjectsV2 as version 1 do this: ending
            # here would pass part of the bucket off as all of it.
            (True, 1, b"Matched: a\n", truncated_without_token),
        ]
        for truncated, status, out, err in cases:
            with self.subTest(truncated=truncated if truncated is not OMIT else "absent"):
                pages = iter([
                    list_page_xml([("a", 1)], next_token="t/1", truncated=False),
                    list_page_xml([("b", 1)], truncated=truncated),
                ])

                def handler(req):
                    if req.method == "POST":
                        return Response(200, b"<DeleteResult></DeleteResult>")
                    return Response(200, next(pages))

                with FakeS3(handler) as server:
                    r = dry_run(server, "b", "--actually-delete-objects")
                self.assertEqual((r.returncode, r.stdout, r.stderr), (status, out, err))
                self.assertEqual(server.requests[1].query.count("continuation-token=t%2F1"), 1)
                self.assertEqual([req.method for req in server.requests],
                                 ["GET", "GET"] + (["POST"] if status == 0 else []))

    def test_a_token_too_large_to_send_ends_the_listing_naming_the_url(self):
        # 700 KiB of "/" is 2.1 MiB encoded: more than libcurl puts in a
        # request, which it would report as "Out of memory".
        token = "/" * (700 * 1024)
        pages = iter([list_page_xml([("a", 1)], next_token=token)])
        with FakeS3(lambda req: Response(200, next(pages))) as server:
            r = dry_run(server, "b", "--actually-delete-objects")
        self.assertEqual((r.returncode, r.stdout), (1, b"Matched: a\n"))
        self.assertRegex(r.stderr.decode(), r'^Error: Dispatch\(DispatchFailure \{ message: '
                         r'"error building request: the request\'s URL and headers take \d+ '
                         r'bytes, more than the 1048576 that libcurl sends; its URL alone takes '
                         r'\d{7}" \}\)\n$')
        self.assertEqual(len(server.requests), 1)

    def test_nothing_found_names_what_was_searched(self):
        bucket = Bucket("photos", [("2019/a.jpg", 1)])
        cases = [
            ([], b"Matched: 2019/a.jpg\nMatched 1 objects (1 B)\n"),
            (["--regex", r"\.tmp$"], b"No objects found in bucket photos matching regex \\.tmp$\n"),
            (["--prefix", "2020/"], b"No objects found in bucket photos matching prefix 2020/\n"),
            (["--prefix", "2019/", "--regex", r"\.tmp$"],
             b"No objects found in bucket photos matching prefix 2019/ and regex \\.tmp$\n"),
        ]
        with FakeS3(bucket) as server:
            for args, out in cases:
                with self.subTest(args=args):
                    r = dry_run(server, "photos", *args)
                    self.assertEqual((r.returncode, r.stdout, r.stderr), (0, out, b""))
        with FakeS3(Bucket("photos", [])) as server:
            r = dry_run(server, "photos")
        self.assertEqual(r.stdout, b"No objects found in bucket photos\n")

    def test_listing_error_on_the_second_page(self):
        pages = iter([
            Response(200, list_page_xml([("a", 1), ("b", 2)], next_token="t2")),
            Response(500, b"boom"),
        ])
        with FakeS3(lambda req: next(pages)) as server:
            r = dry_run(server, "b", "--actually-delete-objects")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"Matched: a\nMatched: b\n")
        self.assertTrue(r.stderr.startswith(
            b"Error: Unknown(BufferedResponse {status: 500, body: boom, headers: {"), r.stderr)
        self.assertEqual(len(server.requests), 2)


if __name__ == "__main__":
    unittest.main()
