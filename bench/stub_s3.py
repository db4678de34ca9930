#!/usr/bin/env python3
"""A stub S3 server on loopback for benchmarks: one bucket of N synthetic keys.

It answers ListObjectsV2 with pages of 1000 objects (continuation tokens are
page numbers), and DeleteObjects by checking each requested key against the
keys the benchmark expression should match. Keys are made on demand, so a
bucket of ten million costs the stub no more memory than one of a thousand. The listing never changes, so any
number of runs can follow each other; POST /__reset clears the counters and the
record of deletions, GET /__stats returns them as JSON (with the server's own
CPU time).

The server is meant to cost the client nothing: a page is one join of bytes
rendered in advance, connections are kept alive and a request is parsed with
a few bytes operations. One thread per connection, so a client's connection pool
works as with S3.

    python3 stub_s3.py --keys 100000 --port-file /tmp/port
"""

import argparse
import base64
import hashlib
import json
import os
import random
import re
import resource
import socket
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape

PAGE_SIZE = 1000

# Half of the keys end in .json.gz and are the ones this expression matches.
BENCH_REGEX = r"^logs/[a-z0-9-]+/\d{4}/\d\d/\d\d/host-\d+/part-\d+\.json\.gz$"

SERVICES = sorted(["api", "web", "auth", "billing", "search-indexer", "payments-gateway",
                   "ingest", "cdn-edge", "notification-dispatcher", "etl"])


KEY_POSITION = re.compile(r"/(\d{4})/(\d\d)/(\d\d)/host-(\d\d)/part-\d{3}(\d{3})\.[a-z.]+$")


class Keys:
    """n distinct keys of 47 to 67 bytes in listing order, made on demand: the
    key at position j of page p is "logs/" + the page's part (service, day and
    host, rising with p) + j and an extension. Every even j
    ends in .json.gz, every odd one in .log.zst. Sizes (0 to 16 GiB) depend
    on j alone."""

    def __init__(self, n, seed=1):
        self.n = n
        self.pages = max(1, -(-n // PAGE_SIZE))
        rng = random.Random(seed)
        self.sizes = [rng.choice((0, rng.randrange(1, 1 << 10), rng.randrange(1 << 10, 1 << 20),
                                  rng.randrange(1 << 20, 1 << 34))) for _ in range(PAGE_SIZE)]
        self.tails = ["%03d.%s" % (j, "json.gz" if j % 2 == 0 else "log.zst")
                      for j in range(PAGE_SIZE)]

    def count(self, p):
        return min(PAGE_SIZE, self.n - p * PAGE_SIZE)

    def page_part(self, p):
        day = p // 20
        return "%s/%04d/%02d/%02d/host-%02d/part-%03d" % (
            SERVICES[p * len(SERVICES) // self.pages], 2023 + day // 336, 1 + day // 28 % 12,
            1 + day % 28, p % 20, p % 1000)

    def page_of(self, key):
        """The page a key of this bucket would be on, from its day and host,
        and its position there; (-1, -1) for a key of another form."""
        m = KEY_POSITION.search(key)
        if not m:
            return -1, -1
        year, month, dom, host, j = (int(g) for g in m.groups())
        return ((year - 2023) * 336 + (month - 1) * 28 + dom - 1) * 20 + host, j

    def key(self, p, j):
        return "logs/" + self.page_part(p) + self.tails[j]

    def matching(self):
        """(count, bytes of their keys, sum of their sizes) of the .json.gz keys."""
        count = key_bytes = size = 0
        full = sum(self.sizes[0::2])
        for p in range(self.pages):
            c = self.count(p)
            m = (c + 1) // 2
            count += m
            key_bytes += m * (len("logs/" + self.page_part(p)) + len(self.tails[0]))
            size += full if c == PAGE_SIZE else sum(self.sizes[0:c:2])
        return count, key_bytes, size


def page_fragments(keys, count):
    """The Contents elements of a page of `count` keys, split where the
    page's part of each key goes."""
    fragments = ["<Contents><Key>logs/"]
    for j in range(count):
        etag = hashlib.md5(keys.tails[j].encode()).hexdigest()
        fragments.append("%s</Key><LastModified>2024-05-17T10:11:12.000Z</LastModified>"
                         "<ETag>&quot;%s&quot;</ETag><Size>%d</Size>"
                         "<StorageClass>STANDARD</StorageClass></Contents>"
                         % (keys.tails[j], etag, keys.sizes[j]))
        if j + 1 < count:
            fragments[-1] += "<Contents><Key>logs/"
    return [f.encode() for f in fragments]


def page_token(number):
    # Opaque-looking, and with characters that need percent-encoding in a query.
    return base64.b64encode(b"page:%08d:" % number + b"\xfb\xff").decode()


def head(status, length, extra=b""):
    reason = {200: b"OK", 400: b"Bad Request", 404: b"Not Found"}.get(status, b"Error")
    return (b"HTTP/1.1 %d %s\r\nx-amz-request-id: STUB\r\nContent-Type: application/xml\r\n"
            b"%sContent-Length: %d\r\n\r\n" % (status, reason, extra, length))


class Bucket:
    def __init__(self, name, n, allow_unsigned=False):
        self.name = name
        self.allow_unsigned = allow_unsigned
        self.keys = Keys(n)
        pattern = re.compile(BENCH_REGEX)
        assert pattern.search(self.keys.key(0, 0)) and not pattern.search(self.keys.key(0, 1))
        self.n = n
        self.matching, self.matched_bytes, self.matched_size = self.keys.matching()
        self.full_page = page_fragments(self.keys, PAGE_SIZE)
        self.tokens = {page_token(p): p for p in range(1, self.keys.pages)}
        self.lock = threading.Lock()
        self.reset()

    def page(self, p):
        """The whole response of page p, put together from the fragments."""
        last = p == self.keys.pages - 1
        count = self.keys.count(p) if self.n else 0
        head_part = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                     '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
                     '<Name>%s</Name><Prefix></Prefix>' % self.name)
        if p:
            head_part += "<ContinuationToken>%s</ContinuationToken>" % page_token(p)
        head_part += ("<KeyCount>%d</KeyCount><MaxKeys>%d</MaxKeys><IsTruncated>%s</IsTruncated>"
                      % (count, PAGE_SIZE, "false" if last else "true"))
        tail = "" if last else "<NextContinuationToken>%s</NextContinuationToken>" % page_token(p + 1)
        tail += "</ListBucketResult>"
        contents = b""
        if count:
            fragments = self.full_page if count == PAGE_SIZE else page_fragments(self.keys, count)
            contents = self.keys.page_part(p).encode().join(fragments)
        body = head_part.encode() + contents + tail.encode()
        return head(200, len(body)) + body

    def reset(self):
        with self.lock:
            self.started = resource.getrusage(resource.RUSAGE_SELF)
            self.stats = {"requests": 0, "list_requests": 0, "delete_requests": 0,
                          "delete_keys": 0, "wrong_deletes": 0, "repeated_deletes": 0,
                          "bad_requests": 0, "unexpected_params": 0, "expect_100": 0,
                          "connections": 0, "errors": []}
            self.deleted = bytearray(self.n)
            self.deleted_count = 0

    def snapshot(self):
        with self.lock:
            s = dict(self.stats)
            s["errors"] = list(s["errors"][:10])
            s["deleted_all_matching"] = (self.deleted_count == self.matching
                                         and not s["wrong_deletes"] and not s["repeated_deletes"])
            s["matching"] = self.matching
            s["matched_key_bytes"] = self.matched_bytes
            s["matched_size"] = self.matched_size
            s["keys"] = self.n
            now = resource.getrusage(resource.RUSAGE_SELF)
            s["cpu_user"] = now.ru_utime - self.started.ru_utime
            s["cpu_sys"] = now.ru_stime - self.started.ru_stime
            s["cpu"] = s["cpu_user"] + s["cpu_sys"]
            return s

    def error(self, text):
        self.stats["bad_requests"] += 1
        if len(self.stats["errors"]) < 10:
            self.stats["errors"].append(text)
        body = b"<Error><Code>InvalidRequest</Code><Message>%s</Message></Error>" % escape(
            text).encode()
        return head(400, len(body)) + body

    def list(self, query):
        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        self.stats["list_requests"] += 1
        extra = set(params) - {"list-type", "max-keys", "continuation-token", "encoding-type",
                               "prefix", "fetch-owner"}
        if set(params) - {"list-type", "max-keys", "continuation-token"}:
            self.stats["unexpected_params"] += 1
        if extra or params.get("list-type") != ["2"] or params.get("max-keys", ["1000"]) != ["1000"]:
            return self.error("unexpected query " + query)
        if params.get("prefix", [""]) != [""]:
            return self.error("this stub serves no prefix")
        token = params.get("continuation-token")
        page = 0
        if token is not None:
            page = self.tokens.get(token[0])
            if page is None:
                return self.error("unknown continuation token " + token[0])
        return self.page(page)

    def delete(self, body, headers):
        self.stats["delete_requests"] += 1
        md5 = headers.get(b"content-md5")
        if md5 is not None and base64.b64decode(md5) != hashlib.md5(body).digest():
            return self.error("Content-MD5 mismatch")
        if md5 is None and b"x-amz-checksum-crc32" not in headers:
            return self.error("no Content-MD5")
        text = body.decode()
        if not text.endswith("<Quiet>true</Quiet></Delete>"):
            return self.error("not quiet")
        keys = [k.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')
                .replace("&apos;", "'").replace("&amp;", "&")
                for k in re.findall(r"<Key>(.*?)</Key>", text)]
        if not keys or len(keys) > 1000:
            return self.error("%d keys in a batch" % len(keys))
        self.stats["delete_keys"] += len(keys)
        part, part_page = None, None
        for k in keys:
            p, j = self.keys.page_of(k)
            if 0 <= p < self.keys.pages and part_page != p:
                part, part_page = "logs/" + self.keys.page_part(p), p
            if (p < 0 or p >= self.keys.pages or j % 2 or j >= self.keys.count(p)
                    or k != part + self.keys.tails[j]):
                self.stats["wrong_deletes"] += 1
                if len(self.stats["errors"]) < 10:
                    self.stats["errors"].append("asked to delete " + k)
            elif self.deleted[p * PAGE_SIZE + j]:
                self.stats["repeated_deletes"] += 1
            else:
                self.deleted[p * PAGE_SIZE + j] = 1
                self.deleted_count += 1
        out = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
               b'<DeleteResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"></DeleteResult>')
        return head(200, len(out)) + out

    def handle(self, method, target, headers, body):
        path, _, query = target.partition(b"?")
        path = path.decode()
        query = query.decode()
        with self.lock:
            self.stats["requests"] += 1
            if path != "/" + self.name:
                return self.error("unknown path " + path)
            if not (self.allow_unsigned or headers.get(b"authorization", b"").startswith(
                b"AWS4-HMAC-SHA256 Credential=")):
                return self.error("unsigned request")
            if method == b"GET":
                return self.list(query)
            if method == b"POST" and query in ("delete", "delete="):
                return self.delete(body, headers)
            return self.error("unexpected %s %s" % (method.decode(), query))

def read_chunked(conn, buf):
    """Decodes a chunked body that starts at buf; returns (body, rest)."""
    body = b""
    while True:
        while b"\r\n" not in buf:
            buf += recv(conn)
        line, buf = buf.split(b"\r\n", 1)
        size = int(line.split(b";")[0], 16)
        while len(buf) < size + 2:
            buf += recv(conn)
        body += buf[:size]
        buf = buf[size + 2:]
        if size == 0:
            return body, buf


def recv(conn):
    data = conn.recv(65536)
    if not data:
        raise ConnectionError("closed")
    return data


def serve_connection(conn, bucket):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buf = b""
    try:
        while True:
            end = buf.find(b"\r\n\r\n")
            while end < 0:
                buf += recv(conn)
                end = buf.find(b"\r\n\r\n")
            lines = buf[:end].split(b"\r\n")
            buf = buf[end + 4:]
            method, target, _ = lines[0].split(b" ", 2)
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(b":")
                headers[name.strip().lower()] = value.strip()
            if headers.get(b"expect", b"").lower() == b"100-continue":
                with bucket.lock:
                    bucket.stats["expect_100"] += 1
                conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            if headers.get(b"transfer-encoding", b"").lower() == b"chunked":
                body, buf = read_chunked(conn, buf)
            else:
                length = int(headers.get(b"content-length", b"0"))
                while len(buf) < length:
                    buf += recv(conn)
                body, buf = buf[:length], buf[length:]
            if target == b"/__reset":
                bucket.reset()
                conn.sendall(head(200, 0))
                continue
            if target == b"/__stats":
                out = json.dumps(bucket.snapshot()).encode()
                conn.sendall(head(200, len(out)) + out)
                continue
            conn.sendall(bucket.handle(method, target, headers, body))
            if headers.get(b"connection", b"").lower() == b"close":
                return
    except (ConnectionError, OSError):
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keys", type=int, required=True)
    parser.add_argument("--bucket", default="bench")
    parser.add_argument("--port-file", help="write the port here once serving")
    parser.add_argument("--allow-unsigned", action="store_true",
                        help="accept requests without a signature")
    args = parser.parse_args()

    bucket = Bucket(args.bucket, args.keys, args.allow_unsigned)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    port = listener.getsockname()[1]
    bucket.reset()  # rendering the pages is not the server's running cost
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    else:
        print(port, flush=True)
    while True:
        conn, _ = listener.accept()
        with bucket.lock:
            bucket.stats["connections"] += 1
        threading.Thread(target=serve_connection, args=(conn, bucket), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
