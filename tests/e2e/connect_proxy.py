"""A small HTTP proxy on a loopback port, for black-box tests: CONNECT
tunnels for https URLs, forwarding for plain http ones (absolute-form request
lines). It records every request line it receives; it can be told to refuse
every request with a status instead."""

import http.client
import http.server
import select
import socket
import threading
import urllib.parse


class ConnectProxy:
    """Serves on 127.0.0.1 in threads of the test's own process; stopped
    with the `with` block."""

    def __init__(self, refuse=None):
        self.request_lines = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def refused(self):
                outer.request_lines.append(self.requestline)
                if refuse is None:
                    return False
                self.send_response(refuse)
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                return True

            def do_CONNECT(self):
                if self.refused():
                    return
                host, _, port = self.path.rpartition(":")
                upstream = socket.create_connection((host, int(port)))
                self.send_response(200, "Connection established")
                self.end_headers()
                self.wfile.flush()
                relay(self.connection, upstream)
                self.close_connection = True

            def forward(self):
                if self.refused():
                    return
                url = urllib.parse.urlsplit(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() not in ("proxy-connection", "connection")}
                upstream = http.client.HTTPConnection(url.hostname, url.port)
                # The request's own host header goes along, so http.client adds none.
                upstream.request(self.command, url.path + ("?" + url.query if url.query else ""),
                                 body=body, headers=headers)
                answer = upstream.getresponse()
                data = answer.read()
                self.send_response_only(answer.status, answer.reason)
                for k, v in answer.getheaders():
                    if k.lower() not in ("connection", "transfer-encoding"):
                        self.send_header(k, v)
                self.end_headers()
                self.wfile.write(data)
                upstream.close()

            do_GET = do_POST = forward

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def relay(a, b):
    """Copies bytes both ways until either side closes."""
    try:
        while True:
            ready, _, _ = select.select([a, b], [], [])
            for src in ready:
                data = src.recv(65536)
                if not data:
                    return
                (b if src is a else a).sendall(data)
    except OSError:
        pass
    finally:
        b.close()
