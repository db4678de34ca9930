"""A scriptable fake S3 server on a loopback port, for black-box tests.

It records every request it receives and answers each one through a handler:
by default an in-memory bucket model (ListObjectsV2 paging, DeleteObjects),
or any function the test supplies. Tests declare the replies, run the binary,
then check the requests, the output and the exit status.
"""

import hashlib
import http.server
import re
import socket
import ssl
import threading
import urllib.parse
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from xml.sax.saxutils import escape


@dataclass
class Request:
    method: str
    path: str          # raw path as sent, without the query
    query: str         # raw query string as sent
    headers: list      # [(name, value)] as received
    body: bytes
    connection: int    # one number per TCP connection

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def params(self):
        return urllib.parse.parse_qs(self.query, keep_blank_values=True)


@dataclass
class Response:
    status: int = 200
    body: bytes = b""
    headers: list = field(default_factory=list)
    # "drop": close the connection without answering;
    # "truncate": send the head and part of the body, then close;
    # "close": answer in full, then close without announcing it.
    action: str = ""
    # Send only `headers` and Content-Length: no Server, Date or default
    # Content-Type, so a rendering that lists the headers is predictable.
    bare: bool = False


def xml_text(text):
    """Escapes a key the way S3 does: markup characters and CR as references."""
    out = escape(text)
    out = out.replace("\r", "&#13;")
    return "".join(c if c in "\t\n" or ord(c) >= 0x20 else "&#%d;" % ord(c) for c in out)


# Leaves an element out of a listing page.
OMIT = object()


def list_page_xml(objects, next_token=None, truncated=None, bucket="b"):
    """objects: [(key, size)]; key None omits Key, size None omits Size.
    truncated: IsTruncated, by default true exactly when there is a token;
    OMIT leaves it out."""
    parts = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">',
             "<Name>%s</Name><KeyCount>%d</KeyCount><MaxKeys>1000</MaxKeys>" % (bucket, len(objects))]
    if truncated is None:
        truncated = next_token is not None
    if truncated is not OMIT:
        parts.append("<IsTruncated>%s</IsTruncated>" % ("true" if truncated else "false"))
    for key, size in objects:
        parts.append("<Contents>")
        if key is not None:
            parts.append("<Key>%s</Key>" % xml_text(key))
        parts.append("<LastModified>2024-05-17T10:00:00.000Z</LastModified>"
                     '<ETag>"d41d8cd98f00b204e9800998ecf8427e"</ETag>')
        if size is not None:
            parts.append("<Size>%s</Size>" % size)
        parts.append("<StorageClass>STANDARD</StorageClass></Contents>")
    if next_token is not None:
        parts.append("<NextContinuationToken>%s</NextContinuationToken>" % xml_text(next_token))
    parts.append("</ListBucketResult>")
    return "".join(parts).encode()


def error_xml(code, message, request_id="REQ123"):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
            "<RequestId>%s</RequestId></Error>" % (code, escape(message), request_id)).encode()


def delete_body_keys(body):
    """The keys of a DeleteObjects body. Python's XML reader takes no reference
    to a control character but tab, LF and CR (XML 1.0 has none): each is read
    through a private-use stand-in, which no test key holds."""
    def stand_in(m):
        value = int(m.group(1)[1:], 16) if m.group(1)[0] == "x" else int(m.group(1))
        return "&#%d;" % (0xF0000 + value) if 0 < value < 0x20 else m.group(0)

    text = re.sub(r"&#(x[0-9A-Fa-f]+|[0-9]+);", stand_in, body.decode())
    root = ET.fromstring(text)
    keys = [o.findtext("Key") for o in root.findall("Object")]
    return [re.sub("[\U000F0000-\U000F001F]", lambda m: chr(ord(m.group(0)) - 0xF0000), k)
            for k in keys]


class Bucket:
    """An in-memory bucket: ListObjectsV2 in pages, DeleteObjects by key."""

    def __init__(self, name, objects, page_size=1000):
        self.name = name
        self.objects = list(objects)  # [(key, size)] in listing order
        self.page_size = page_size
        self.deleted = []  # keys, in the order the delete bodies named them
        self.delete_bodies = []

    def __call__(self, req):
        if req.path != "/" + urllib.parse.quote(self.name, safe="~"):
            return Response(404, error_xml("NoSuchBucket", "The specified bucket does not exist"))
        params = req.params()
        if req.method == "GET":
            prefix = params.get("prefix", [""])[0]
            token = params.get("continuation-token", [None])[0]
            keys = [o for o in self.objects if o[0] is None or o[0].startswith(prefix)]
            start = int(token[len("tok-"):]) if token else 0
            page = keys[start:start + self.page_size]
            nxt = start + self.page_size
            return Response(200, list_page_xml(page, "tok-%d" % nxt if nxt < len(keys) else None,
                                               bucket=self.name))
        if req.method == "POST" and "delete" in params:
            self.delete_bodies.append(req.body)
            keys = delete_body_keys(req.body)
            self.deleted.extend(keys)
            gone = set(keys)
            self.objects = [o for o in self.objects if o[0] not in gone]
            return Response(200, b'<?xml version="1.0" encoding="UTF-8"?>'
                                 b'<DeleteResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
                                 b"</DeleteResult>")
        return Response(400, error_xml("InvalidRequest", "unexpected request"))


class FakeS3:
    """Serves `handler(Request) -> Response` on 127.0.0.1, plain or TLS."""

    REGION = "us-east-1"  # what the program is told; the server takes any

    def __init__(self, handler=None, tls_cert=None, tls_key=None, tls_configure=None,
                 before_handshake=None):
        """tls_configure: called with the server's SSLContext to narrow what it
        accepts (versions, ciphers, groups). before_handshake: called on each
        new TLS connection before the handshake, which waits for it."""
        self.handler = handler or (lambda req: Response(404, error_xml("NoSuchBucket", "no bucket")))
        self.requests = []
        self.lock = threading.Lock()
        self._connections = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def setup(self):
                self.handshake_failed = False
                if before_handshake:
                    before_handshake()
                    try:
                        self.request.do_handshake()
                    except (ssl.SSLError, OSError):
                        self.handshake_failed = True  # the client refused it
                super().setup()
                with outer.lock:
                    outer._connections += 1
                    self.connection_id = outer._connections

            def log_message(self, *args):
                pass

            def handle(self):
                if not self.handshake_failed:
                    super().handle()

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                path, _, query = self.path.partition("?")
                req = Request(self.command, path, query, list(self.headers.items()), body,
                              self.connection_id)
                with outer.lock:
                    outer.requests.append(req)
                    resp = outer.handler(req)
                if resp.action == "drop":
                    self.close_connection = True
                    try:
                        self.connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    return
                if resp.action == "close":
                    # Held back until the shutdown below, the end of the answer
                    # and the close reach the client together: it can never
                    # finish reading and send again before the close arrives.
                    self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
                if resp.bare:
                    self.send_response_only(resp.status)
                else:
                    self.send_response(resp.status)
                names = {k.lower() for k, _ in resp.headers}
                for k, v in resp.headers:
                    self.send_header(k, v)
                if "content-type" not in names and not resp.bare:
                    self.send_header("Content-Type", "application/xml")
                self.send_header("Content-Length", str(len(resp.body)))
                self.end_headers()
                if resp.action == "truncate":
                    self.wfile.write(resp.body[: len(resp.body) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                self.wfile.write(resp.body)
                if resp.action == "close":
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)

            do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _serve

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        if tls_cert:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(tls_cert, tls_key)
            if tls_configure:
                tls_configure(ctx)
            self.server.socket = ctx.wrap_socket(
                self.server.socket, server_side=True,
                do_handshake_on_connect=before_handshake is None)
        self.port = self.server.server_address[1]
        self.scheme = "https" if tls_cert else "http"
        self.endpoint = "%s://127.0.0.1:%d" % (self.scheme, self.port)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def connections(self):
        return {r.connection for r in self.requests}


def content_md5(body):
    import base64
    return base64.b64encode(hashlib.md5(body).digest()).decode()
