"""An interactive console: a live status line on standard error that no other
line ever shares and that no ending leaves behind, and keys and the
service's texts with their control characters in a visible form; a pipe gets
every byte as before."""

import contextlib
import fcntl
import os
import pty
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import harness
from fake_s3 import Bucket, FakeS3, Response, xml_text

# Long enough for the program to end however loaded the machine is.
PATIENCE = 60

# Bytes that act on a terminal instead of showing: ESC, CR, BS, BEL, DEL and
# the C1 control CSI (U+009B, C2 9B in UTF-8).
ACTING = [b"\x1b", b"\x08", b"\x07", b"\x7f", b"\xc2\x9b"]


def screen(data):
    """What a terminal shows after `data`: lines of text, with a carriage
    return going back to the line's start and a line feed down to the next
    line. Any other control byte is an error: none should arrive."""
    lines, row, col = [[]], 0, 0
    for ch in data.decode("utf-8"):
        if ch == "\r":
            col = 0
        elif ch == "\n":
            row += 1
            if row == len(lines):
                lines.append([])
        elif ord(ch) < 0x20 or 0x7f <= ord(ch) <= 0x9f:
            raise AssertionError("a raw control character reached the terminal: %r in %r"
                                 % (ch, data))
        else:
            line = lines[row]
            line.extend(" " * (col - len(line) + 1) if col >= len(line) else [])
            line[col] = ch
            col += 1
    text = ["".join(line).rstrip() for line in lines]
    while text and not text[-1]:
        text.pop()
    return text


@contextlib.contextmanager
def on_terminal(args, stdout_on_terminal, env=None):
    """Starts the program with standard error (and standard output when
    `stdout_on_terminal`, else a pipe) on a pseudo-terminal 200 columns wide.
    Yields (proc, terminal) where terminal() waits for the end and gives
    every byte the terminal received."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 200, 0, 0))
    received = []

    def drain():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every copy of the terminal's other end is closed
                return
            if not chunk:
                return
            received.append(chunk)

    reader = threading.Thread(target=drain)
    with tempfile.TemporaryDirectory() as home:
        full_env = harness.base_env(home, dict({"TERM": "xterm"}, **(env or {})))
        try:
            proc = subprocess.Popen(
                harness.command(args), env=full_env, stdin=subprocess.DEVNULL,
                stdout=slave if stdout_on_terminal else subprocess.PIPE, stderr=slave)
        finally:
            os.close(slave)
        reader.start()

        def terminal():
            proc.wait(PATIENCE)
            reader.join(PATIENCE)
            return b"".join(received)

        try:
            yield proc, terminal
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            reader.join(PATIENCE)
            os.close(master)
            if proc.stdout:
                proc.stdout.close()


def wait_for(condition):
    deadline = time.monotonic() + PATIENCE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited in vain")
        time.sleep(0.01)


class Slow:
    """Serves `bucket`, each answer `delay` seconds late: a run of a few
    seconds, long enough for the status line, with answers further apart
    than its redraw interval (250 ms), so that the status is drawn for each
    one after the first second."""

    def __init__(self, bucket, delay=0.3):
        self.bucket = bucket
        self.delay = delay

    def __call__(self, req):
        time.sleep(self.delay)
        return self.bucket(req)


def run_on_terminal(args, stdout_on_terminal=True, env=None):
    """Runs to the end; gives the status, the terminal's bytes and standard
    output's when it is a pipe."""
    with on_terminal(args, stdout_on_terminal, env) as (proc, terminal):
        out = b"" if stdout_on_terminal else proc.stdout.read()
        data = terminal()
    return proc.returncode, data, out


# Keys that would rewrite the screen: one that erases its own line and shows
# another key, one that retitles the window, and BS, BEL, DEL and CSI; a
# backslash shows doubled, so that no key can pass for an escaped one.
HOSTILE_KEYS = [
    ("logs/evil\x1b[2K\rlogs/safe.txt", r"logs/evil\u{1b}[2K\rlogs/safe.txt"),
    ("logs/title\x1b]0;pwned\x07end", r"logs/title\u{1b}]0;pwned\u{7}end"),
    ("logs/back\x08\x08x\x7fy", r"logs/back\u{8}\u{8}x\u{7f}y"),
    ("logs/csi\u009b2Jz", r"logs/csi\u{9b}2Jz"),
    ("logs/back\\slash\\u{1b}", r"logs/back\\slash\\u{1b}"),
    ("logs/plain \u00e9", "logs/plain \u00e9"),
]


# The words that begin a status line.
STATUS_WORDS = (b"Listed ", b"Deleted ")


class StatusLineTest(unittest.TestCase):
    def setUp(self):
        if harness.WINDOWS:
            self.skipTest("wine gives a Windows program no console on a pseudo-terminal")

    def test_a_dry_run_shows_the_status_and_leaves_nothing_behind(self):
        # 8 pages, 0.3 s apart.
        keys = ["k%05d" % i for i in range(8000)]
        with FakeS3(Slow(Bucket("b", [(k, 1) for k in keys]))) as server:
            status, data, out = run_on_terminal(
                harness.against(server, "b", "-x", "k0000[0-4]$"), stdout_on_terminal=False)
        self.assertEqual(status, 0, data)
        self.assertIn(b"\rListed 7000 objects, 5 matched (5 B), ", data)
        self.assertEqual(screen(data), [])
        # Standard output, a pipe, is as it always was.
        self.assertEqual(out, harness.matched(keys[:5]) + b"Matched 5 objects (5 B)\n")

    def test_a_purge_with_both_streams_on_the_terminal_shares_no_line(self):
        keys = ["k%05d" % i for i in range(6000)]
        with FakeS3(Slow(Bucket("b", [(k, 1) for k in keys]))) as server:
            status, data, _ = run_on_terminal(
                harness.against(server, "b", "-x", "[05]$", "--actually-delete-objects"))
        self.assertEqual(status, 0, data)
        self.assertIn(b"\rListed ", data)
        self.assertIn(b"\rDeleted 1000 of 1200 objects, ", data)
        matched = [k for k in keys if k[-1] in "05"]
        self.assertEqual(screen(data), ["Matched: " + k for k in matched]
                         + ["Matched 1200 objects (1.17 KiB)"]
                         + harness.deletion_lines(1200).decode().splitlines())

    def test_an_interrupt_during_the_listing_leaves_no_status(self):
        keys = ["k%05d" % i for i in range(20000)]
        bucket = Slow(Bucket("b", [(k, 1) for k in keys]))
        released = threading.Event()

        def handler(req):
            if "tok-8000" in req.query:
                released.wait(PATIENCE)
            return bucket(req)

        try:
            with FakeS3(handler) as server:
                args = harness.against(server, "b", "-x", "00$")
                with on_terminal(args, stdout_on_terminal=True) as (proc, terminal):
                    wait_for(lambda: len(server.requests) == 9)
                    time.sleep(0.2)
                    proc.send_signal(signal.SIGINT)
                    data = terminal()
        finally:
            released.set()
        self.assertEqual(proc.returncode, 130, data)
        self.assertIn(b"\rListed 7000 objects, 70 matched (70 B)", data)
        self.assertEqual(screen(data), ["Matched: " + k for k in keys[:8000] if k.endswith("00")])

    def test_a_fatal_failure_leaves_no_status(self):
        # Standard output, a pipe without a reader, refuses the first match,
        # of the sixth page, when the run passes it on before asking for the
        # seventh: after the status has been shown, while the run goes on.
        keys = ["k%05d" % i for i in range(8000)]
        with FakeS3(Slow(Bucket("b", [(k, 1) for k in keys]))) as server:
            with on_terminal(harness.against(server, "b", "-x", "5999$"),
                             stdout_on_terminal=False) as (proc, terminal):
                proc.stdout.close()
                data = terminal()
        self.assertEqual(proc.returncode, 101, data)
        self.assertIn(b"\rListed 5000 objects, 0 matched (0 B), ", data)
        lines = screen(data)
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith("thread 'main' failed at 'failed printing to stdout: "
                                            "Broken pipe (os error 32)', "), lines)

    def test_a_dumb_terminal_gets_no_status(self):
        keys = ["k%05d" % i for i in range(6000)]
        with FakeS3(Slow(Bucket("b", [(k, 1) for k in keys]))) as server:
            status, data, _ = run_on_terminal(harness.against(server, "b", "-x", "k00000$"),
                                              env={"TERM": "dumb"})
        self.assertEqual(status, 0, data)
        self.assertEqual(data, b"Matched: k00000\r\nMatched 1 objects (1 B)\r\n")


class ControlCharactersTest(unittest.TestCase):
    def setUp(self):
        if harness.WINDOWS:
            self.skipTest("wine gives a Windows program no console on a pseudo-terminal")

    def test_keys_on_a_terminal_show_escaped_and_through_a_pipe_as_listed(self):
        bucket = Bucket("b", [(key, 1) for key, _ in HOSTILE_KEYS])
        with FakeS3(bucket) as server:
            status, data, _ = run_on_terminal(harness.against(server, "b"))
            piped = harness.run(harness.against(server, "b"))
        self.assertEqual(status, 0, data)
        for raw in ACTING:
            self.assertNotIn(raw, data)
        self.assertEqual(screen(data), ["Matched: " + shown for _, shown in HOSTILE_KEYS]
                         + ["Matched 6 objects (6 B)"])
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(piped.stdout, harness.matched(key for key, _ in HOSTILE_KEYS)
                         + b"Matched 6 objects (6 B)\n")

    def test_a_dumb_terminal_gets_the_keys_as_listed(self):
        bucket = Bucket("b", [(HOSTILE_KEYS[0][0], 1)])
        with FakeS3(bucket) as server:
            status, data, _ = run_on_terminal(harness.against(server, "b"), env={"TERM": "dumb"})
        self.assertEqual(status, 0, data)
        self.assertEqual(data, b"Matched: logs/evil\x1b[2K\rlogs/safe.txt\r\n"
                               b"Matched 1 objects (1 B)\r\n")

    def test_a_per_key_error_message_on_a_terminal_shows_escaped(self):
        bucket = Bucket("b", [("k1", 1)])
        message = "Denied\x1b[2K\rAll deleted fine"

        def handler(req):
            if req.method == "POST":
                return Response(200, ("<DeleteResult><Error><Key>k1</Key><Code>AccessDenied</Code>"
                                      "<Message>%s</Message></Error></DeleteResult>"
                                      % xml_text(message)).encode())
            return bucket(req)

        args = ["--actually-delete-objects"]
        with FakeS3(handler) as server:
            status, data, out = run_on_terminal(harness.against(server, "b", *args),
                                                stdout_on_terminal=False)
            piped = harness.run(harness.against(server, "b", *args))
        self.assertEqual(status, 1, data)
        self.assertNotIn(b"\x1b", data)
        self.assertEqual(screen(data), [r"Denied\u{1b}[2K\rAll deleted fine",
                                        'Error: "Error deleting objects"'])
        self.assertEqual(out, b"Matched: k1\nMatched 1 objects (1 B)\n"
                              b"Deleting 1 objects (out of 1 remaining)... failed.\n")
        self.assertEqual(piped.returncode, 1)
        self.assertEqual(piped.stderr, message.encode() + b"\nError: \"Error deleting objects\"\n")


if __name__ == "__main__":
    unittest.main()
