"""Interrupts: the run ends with the interrupt's status, its output whole as far
as it goes, and sends nothing more."""

import os
import signal
import threading
import time
import unittest

import harness
from fake_s3 import Bucket, FakeS3, Response

REGION = "us-east-1"
# Long enough for the program to end however loaded the machine is; a program
# that waited for the held answer would wait for ever.
PATIENCE = 60


def arguments(server, *extra):
    return ["--endpoint", server.endpoint, "--region", REGION, "--bucket", "b"] + list(extra)


def matched(keys):
    return "".join("Matched: %s\n" % k for k in keys).encode()


def wait_until_taken(proc, sig):
    """Waits until `sig`, sent to `proc`, is no longer pending: its handler has
    run, or runs now. Linux's process status tells."""
    mask = 1 << (sig - 1)
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        with open("/proc/%d/status" % proc.pid) as status:
            fields = dict(line.split(":", 1) for line in status if ":" in line)
        if not (int(fields["ShdPnd"], 16) | int(fields["SigPnd"], 16)) & mask:
            return
        time.sleep(0.01)
    raise AssertionError("%s stayed pending" % sig.name)


class Holding:
    """Serves `bucket`, except the request that `holds(request, earlier)` picks:
    that one is never answered. `earlier` counts the requests of its method
    that came before it."""

    def __init__(self, bucket, holds):
        self.bucket = bucket
        self.holds = holds
        self.counts = {}
        self.arrived = threading.Event()
        self.released = threading.Event()

    def __call__(self, req):
        earlier = self.counts.get(req.method, 0)
        self.counts[req.method] = earlier + 1
        if self.holds(req, earlier):
            self.arrived.set()
            self.released.wait()
            return Response(action="drop")
        return self.bucket(req)


def interrupted_while_held(bucket, holds, interrupt, extra, program=None, before=()):
    """Runs against `bucket` until the request that `holds` picks arrives,
    then calls `interrupt(proc)` for the process's (stdout, stderr). Returns
    the exit status, stdout, stderr and the requests the server received.
    `program` and `before` start the program through another one."""
    holding = Holding(bucket, holds)
    with FakeS3(holding) as server:
        try:
            with harness.started(list(before) + arguments(server, *extra), program=program) as proc:
                if not holding.arrived.wait(PATIENCE):
                    raise AssertionError("the held request never came")
                out, err = interrupt(proc)
        finally:
            holding.released.set()
    return proc.returncode, out, err, server.requests


def second_batch(req, earlier):
    return req.method == "POST" and earlier == 1


def bucket_of_three_batches():
    return Bucket("b", [("k%04d" % i, 1) for i in range(2500)])


BATCH_TWO_INTERRUPTED = (b"Deleting 1000 objects (out of 2500 remaining)... done.\n"
                         b"Deleting 1000 objects (out of 1500 remaining)... interrupted.\n")


@unittest.skipIf(harness.WINDOWS, "POSIX signals; the console's events are tested below")
class SignalTest(unittest.TestCase):

    def signalled(self, sig):
        def interrupt(proc):
            proc.send_signal(sig)
            return proc.communicate(timeout=PATIENCE)
        return interrupt

    def test_batch_in_flight(self):
        for sig, status in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            with self.subTest(signal=sig.name):
                code, out, err, requests = interrupted_while_held(
                    bucket_of_three_batches(), second_batch, self.signalled(sig),
                    ["--actually-delete-objects"])
                self.assertEqual(code, status, err)
                self.assertEqual(out, matched("k%04d" % i for i in range(2500)) +
                                 b"Matched 2500 objects (2.44 KiB)\n" + BATCH_TWO_INTERRUPTED)
                self.assertEqual(err, b"")
                self.assertEqual([r.method for r in requests], ["GET"] * 3 + ["POST"] * 2)

    def test_listing_page_in_flight(self):
        bucket = Bucket("b", [("k%d" % i, 1) for i in range(5)], page_size=2)
        code, out, err, requests = interrupted_while_held(
            bucket, lambda req, earlier: earlier == 1, self.signalled(signal.SIGINT),
            ["--actually-delete-objects"])
        self.assertEqual(code, 130, err)
        self.assertEqual(out, matched(["k0", "k1"]))
        self.assertEqual(err, b"")
        self.assertEqual(len(requests), 2)

    def test_interrupt_between_requests(self):
        # The first page's lines fill the pipe that the test leaves unread, so
        # the interrupt comes while the program writes them, outside any wait.
        keys = ["%04d/" % i + "x" * 400 for i in range(1001)]
        cases = [
            # It is noted, the lines are written out as the test reads them,
            # and the run ends where it would send the next request.
            ([signal.SIGINT], 130),
            # A second interrupt ends the process at once, lines unread or not.
            ([signal.SIGINT, signal.SIGTERM], 143),
        ]
        for signals, status in cases:
            with self.subTest(signals=[s.name for s in signals]):
                with FakeS3(Bucket("b", [(k, 1) for k in keys])) as server:
                    with harness.started(arguments(server)) as proc:
                        first = os.read(proc.stdout.fileno(), 4096)
                        for sig in signals:
                            proc.send_signal(sig)
                            wait_until_taken(proc, sig)
                        if len(signals) > 1:
                            proc.wait(timeout=PATIENCE)
                        out, err = proc.communicate(timeout=PATIENCE)
                self.assertEqual(proc.returncode, status, err)
                self.assertEqual(err, b"")
                self.assertEqual(len(server.requests), 1)
                if len(signals) == 1:
                    self.assertEqual(first + out, matched(keys[:1000]))


@unittest.skipUnless(harness.WINDOWS, "the Windows console")
class ConsoleEventTest(unittest.TestCase):

    def test_batch_in_flight(self):
        # The test child starts the program in a console of its own and sends
        # the event to that console, as a key press would, when it reads a line.
        for event in ("ctrl-c", "ctrl-break"):
            with self.subTest(event=event):
                code, out, err, requests = interrupted_while_held(
                    bucket_of_three_batches(), second_batch,
                    lambda proc: proc.communicate(b"\n", timeout=PATIENCE),
                    ["--actually-delete-objects"], program=harness.CHILD,
                    before=["console-event", event, harness.native_path(harness.BIN)])
                if event == "ctrl-break" and code == 92:
                    # wine 8 refuses to send it (ERROR_INVALID_HANDLE); Windows does.
                    self.skipTest("the console cannot send Ctrl-Break here: " + err.decode())
                self.assertEqual(code, 130, err)
                self.assertTrue(out.endswith(BATCH_TWO_INTERRUPTED), out[-200:])
                self.assertEqual(err, b"")
                self.assertEqual([r.method for r in requests], ["GET"] * 3 + ["POST"] * 2)


if __name__ == "__main__":
    unittest.main()
