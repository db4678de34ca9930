"""A hostile or broken service: documents that are not what they seem end the
run with a failure, and nothing is deleted on their word."""

import unittest

import harness
from fake_s3 import Bucket, FakeS3, Response

DECLARATION = b'<?xml version="1.0" encoding="UTF-8"?>'
HEAD = DECLARATION + b"<ListBucketResult>"


def purge(server, *extra):
    return harness.run(harness.against(server, "b", "--actually-delete-objects", *extra))


def page(*keys):
    return HEAD + b"".join(b"<Contents><Key>%s</Key><Size>1</Size></Contents>" % k
                           for k in keys) + b"</ListBucketResult>"


class HostileListingTest(unittest.TestCase):

    def test_a_page_that_cannot_be_read_deletes_nothing(self):
        cases = [
            # A reference beyond Unicode once named "photos/keep".
            (page(b"photos/keep&#4294967296;me.jpg"), [], b"reference to a character"),
            # An element inside Key once read as "victim".
            (page(b"vic<x>zzz</x>tim"), [], b"element inside a text field"),
            # Not well-formed: an entity that does not exist, a DOCTYPE's own entity.
            (page(b"a&foo;"), [], b"undefined entity"),
            (b'<!DOCTYPE r [<!ENTITY ent "x">]>' + page(b"&ent;")[len(DECLARATION):], [],
             b"document type declaration"),
            # Keys declared URL-encoded: "logs/a%20b" may be another object than "logs/a b".
            (page(b"logs/a%20b").replace(b"<Contents>", b"<EncodingType>url</EncodingType>"
                                                         b"<Contents>"), [],
             b"the page declares an EncodingType, which was never asked for"),
            # A service that ignores the prefix must not get keys above it deleted.
            (page(b"logs/a", b"etc/passwd"), ["--prefix", "logs/"],
             b"a listed key lies outside the prefix logs/: etc/passwd"),
        ]
        for body, extra, reason in cases:
            with self.subTest(body=body):
                with FakeS3(lambda req: Response(200, body)) as server:
                    r = purge(server, *extra)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertTrue(r.stderr.startswith(
                    b'Error: Parse("Failed to parse ListObjectsV2 response: '), r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertEqual([q.method for q in server.requests], ["GET"])

    def test_cdata_holding_a_reference_is_a_key_like_any_other(self):
        body = page(b"<![CDATA[a&#0;b]]>", b"c<!-- &#0; -->d")
        bucket = Bucket("b", [("a&#0;b", 1), ("cd", 1)])

        def handler(req):
            return Response(200, body) if req.method == "GET" else bucket(req)

        with FakeS3(handler) as server:
            r = purge(server)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(b"Matched: a&#0;b\nMatched: cd\n"), r.stdout)
        self.assertEqual(bucket.deleted, ["a&#0;b", "cd"])


class HostileDeleteResponseTest(unittest.TestCase):

    def test_a_failed_batch_is_never_taken_for_success(self):
        denied = (b"<s3:Error><s3:Code>AccessDenied</s3:Code>"
                  b"<s3:Message>Access Denied</s3:Message></s3:Error>")
        cases = [
            # Prefixed elements mean what the unprefixed ones mean.
            (b'<s3:DeleteResult xmlns:s3="http://s3.amazonaws.com/doc/2006-03-01/">' + denied +
             b"</s3:DeleteResult>", b"Access Denied\n"),
            # Two roots, the error in the second: not a document at all.
            (b"<DeleteResult></DeleteResult><DeleteResult><Error><Code>AccessDenied</Code>"
             b"</Error></DeleteResult>",
             b"Failed to parse DeleteObjects response: content after the root element "
             b"at offset 29\n"),
        ]
        for response, details in cases:
            with self.subTest(response=response):
                bucket = Bucket("b", [("k%04d" % i, 1) for i in range(1001)])
                posts = []

                def handler(req):
                    if req.method == "POST":
                        posts.append(req)
                        return Response(200, response)
                    return bucket(req)

                with FakeS3(handler) as server:
                    r = purge(server)
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stdout.endswith(
                    b"Deleting 1000 objects (out of 1001 remaining)... failed.\n"), r.stdout[-200:])
                self.assertEqual(r.stderr, details + b'Error: "Error deleting objects"\n')
                self.assertEqual(len(posts), 1)


class ErrorDocumentTest(unittest.TestCase):

    def test_codes_and_messages_are_all_their_text(self):
        body = (b"<Error><Code>No<!---->SuchBucket</Code>"
                b"<Message>The <![CDATA[bucket]]> is gone</Message></Error>")
        with FakeS3(lambda req: Response(404, body)) as server:
            r = purge(server)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b'Error: Service(NoSuchBucket("The bucket is gone"))\n')
        self.assertEqual(len(server.requests), 1)


if __name__ == "__main__":
    unittest.main()
