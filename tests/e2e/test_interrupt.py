"""Interrupts: the run ends with the interrupt's status, its output whole as far
as it goes, and sends nothing more."""

import datetime
import json
import os
import signal
import tempfile
import threading
import time
import unittest

import harness
from fake_s3 import Bucket, FakeS3, Response
from harness import matched

# Long enough for the program to end however loaded the machine is; a program
# that waited for the held answer would wait for ever.
PATIENCE = 60


def arguments(server, *extra):
    return harness.against(server, "b", *extra)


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


def blocked_writing(proc):
    """Whether a thread of `proc` sleeps in a write to a pipe. Linux's process
    status tells."""
    for task in os.listdir("/proc/%d/task" % proc.pid):
        with open("/proc/%d/task/%s/wchan" % (proc.pid, task)) as wchan:
            if "pipe_write" in wchan.read():
                return True
    return False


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


def wait_until(condition):
    """Whether `condition()` came true within PATIENCE."""
    deadline = time.monotonic() + PATIENCE
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def interrupted_while_credentials_run(folder, command, running, interrupt, program=None,
                                      before=()):
    """Lists with credentials from `command`, a credential_process that never
    ends, and calls `interrupt(proc)` for the process's (stdout, stderr) once
    `running()`. Returns the exit status, stdout, stderr and the requests the
    server received."""
    config = os.path.join(folder, "config")
    with open(config, "w") as f:
        f.write("[default]\ncredential_process = %s\n" % command)
    with FakeS3(Bucket("b", [])) as server:
        with harness.started(list(before) + arguments(server), program=program, credentials=False,
                             env={"AWS_CONFIG_FILE": harness.native_path(config)}) as proc:
            if not wait_until(running):
                raise AssertionError("the credential process never ran")
            out, err = interrupt(proc)
    return proc.returncode, out, err, server.requests


def interrupted_while_batch_two_gets_credentials(interrupt, program=None, before=()):
    """Purges 2500 keys with credentials from a container service that gives
    them for seconds at a time, so that every request asks it again, and holds
    its answer for the second batch (the three pages and the first batch asked
    before). Calls `interrupt(proc)` for the process's (stdout, stderr) then.
    Returns the exit status, stdout, stderr and the requests the S3 server
    received."""
    document = json.dumps({"AccessKeyId": "AKIDSHORT", "SecretAccessKey": "secret",
                           "Token": "token", "Expiration": (datetime.datetime.now(
                               datetime.timezone.utc) + datetime.timedelta(seconds=5))
                           .strftime("%Y-%m-%dT%H:%M:%SZ")}).encode()
    holding = Holding(lambda req: Response(200, document),
                      lambda req, earlier: earlier == 4)
    with FakeS3(holding) as container, FakeS3(bucket_of_three_batches()) as server:
        env = {"AWS_CONTAINER_CREDENTIALS_FULL_URI": container.endpoint + "/creds"}
        try:
            with harness.started(list(before) + arguments(server, "--actually-delete-objects"),
                                 env=env, credentials=False, program=program) as proc:
                if not holding.arrived.wait(PATIENCE):
                    raise AssertionError("the held credential request never came")
                out, err = interrupt(proc)
        finally:
            holding.released.set()
    return proc.returncode, out, err, server.requests


def interrupted_while_stdout_full(interrupt, reader_gone):
    """Purges 2500 keys with standard output on a pipe that the test fills up
    while the first batch is in flight, so that the program, once it has its
    answer, blocks writing that batch's line before it sends the second
    request. Then calls `interrupt(proc)`, and either closes the pipe
    (`reader_gone`) or reads it to its end. Returns the exit status, what the
    program wrote after the filler, its standard error and the requests the
    server received."""
    bucket = bucket_of_three_batches()
    first_batch = threading.Event()
    pipe_full = threading.Event()

    def handler(req):
        if req.method == "POST" and not first_batch.is_set():
            first_batch.set()
            pipe_full.wait(PATIENCE)
        return bucket(req)

    read_end, write_end = os.pipe()
    try:
        with FakeS3(handler) as server:
            args = arguments(server, "--actually-delete-objects")
            with harness.started(args, stdout=write_end) as proc:
                out = b""
                while b"Matched 2500 objects" not in out:
                    chunk = os.read(read_end, 65536)
                    if not chunk:
                        raise AssertionError("no summary line: %r" % out[-200:])
                    out += chunk
                if not first_batch.wait(PATIENCE):
                    raise AssertionError("the first batch never came")
                # A description of its own: O_NONBLOCK must not reach the program's.
                filler = os.open("/proc/self/fd/%d" % write_end, os.O_WRONLY | os.O_NONBLOCK)
                try:
                    for size in (65536, 1):
                        while True:
                            os.write(filler, b"#" * size)
                except BlockingIOError:
                    pass
                finally:
                    os.close(filler)
                os.close(write_end)
                write_end = None
                pipe_full.set()
                if not wait_until(lambda: blocked_writing(proc)):
                    raise AssertionError("the program never blocked writing its output")
                interrupt(proc)
                rest = b""
                if reader_gone:
                    os.close(read_end)
                    read_end = None
                else:
                    while chunk := os.read(read_end, 65536):
                        rest += chunk
                err = proc.communicate(timeout=PATIENCE)[1]
    finally:
        pipe_full.set()
        for fd in (read_end, write_end):
            if fd is not None:
                os.close(fd)
    return proc.returncode, rest.lstrip(b"#"), err, server.requests


BATCH_TWO_NOT_SENT = (b"Deleting 1000 objects (out of 2500 remaining)... done.\n"
                      b"Deleting 1000 objects (out of 1500 remaining)... not sent.\n")


def second_batch(req, earlier):
    return req.method == "POST" and earlier == 1


def bucket_of_three_batches():
    return Bucket("b", [("k%04d" % i, 1) for i in range(2500)])


BATCH_TWO_INTERRUPTED = (b"Deleting 1000 objects (out of 2500 remaining)... done.\n"
                         b"Deleting 1000 objects (out of 1500 remaining)... interrupted.\n")


def process_lives(pid):
    """Whether `pid` is a process that has not ended: neither gone nor a
    zombie. (The test's own `sleep` child only: it is the one started.)"""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read()
        with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
            command = cmdline.read()
    except OSError:
        return False
    return fields.rsplit(")", 1)[1].split()[0] != "Z" and command.startswith(b"sleep")


@unittest.skipIf(harness.WINDOWS, "POSIX signals; the console's events are tested below")
class SignalTest(unittest.TestCase):

    def signalled(self, sig):
        def interrupt(proc):
            proc.send_signal(sig)
            return proc.communicate(timeout=PATIENCE)
        return interrupt

    def test_batch_in_flight(self):
        for sig, status in [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)]:
            with self.subTest(signal=sig.name):
                code, out, err, requests = interrupted_while_held(
                    bucket_of_three_batches(), second_batch, self.signalled(sig),
                    ["--actually-delete-objects"])
                self.assertEqual(code, status, err)
                self.assertEqual(out, matched("k%04d" % i for i in range(2500)) +
                                 b"Matched 2500 objects (2.44 KiB)\n" + BATCH_TWO_INTERRUPTED)
                self.assertEqual(err, b"")
                self.assertEqual([r.method for r in requests], ["GET"] * 3 + ["POST"] * 2)

    def test_batch_waiting_for_its_credentials_was_not_sent(self):
        code, out, err, requests = interrupted_while_batch_two_gets_credentials(
            self.signalled(signal.SIGINT))
        self.assertEqual(code, 130, err)
        self.assertTrue(out.endswith(BATCH_TWO_NOT_SENT), out[-200:])
        self.assertEqual(err, b"")
        self.assertEqual([r.method for r in requests], ["GET"] * 3 + ["POST"])

    def test_hang_up_ignored_from_the_start_stays_ignored(self):
        # As nohup starts it: the hang-up passes unnoticed, the interrupt
        # after it ends the run.
        def hang_up_then_interrupt(proc):
            proc.send_signal(signal.SIGHUP)
            wait_until_taken(proc, signal.SIGHUP)
            return self.signalled(signal.SIGINT)(proc)

        code, out, err, requests = interrupted_while_held(
            bucket_of_three_batches(), second_batch, hang_up_then_interrupt,
            ["--actually-delete-objects"], program="nohup", before=[harness.BIN])
        self.assertEqual(code, 130, err)
        self.assertTrue(out.endswith(BATCH_TWO_INTERRUPTED), out[-200:])
        self.assertEqual(err, b"")

    def test_interrupt_while_stdout_is_full_between_batches(self):
        # The second batch's request never went out, and its line says so.
        # A reader gone after the interrupt (Ctrl-C reaches a whole pipeline)
        # does not turn the interrupt into a failure to print.
        for sig, status, reader_gone in [(signal.SIGINT, 130, False), (signal.SIGHUP, 129, True)]:
            with self.subTest(signal=sig.name, reader_gone=reader_gone):
                def interrupt(proc):
                    proc.send_signal(sig)
                    wait_until_taken(proc, sig)

                code, rest, err, requests = interrupted_while_stdout_full(interrupt, reader_gone)
                self.assertEqual(code, status, err)
                self.assertEqual(err, b"")
                self.assertEqual(rest, b"" if reader_gone else BATCH_TWO_NOT_SENT)
                self.assertEqual([r.method for r in requests], ["GET"] * 3 + ["POST"])

    def test_credential_process_is_ended_with_the_program(self):
        # The interrupt goes to the program alone, as `kill` sends it.
        with tempfile.TemporaryDirectory() as folder:
            pid_file = os.path.join(folder, "pid")
            script = os.path.join(folder, "creds")
            with open(script, "w") as f:
                f.write("#!/bin/sh\necho $$ > '%s.new'\nmv '%s.new' '%s'\nexec sleep 600\n"
                        % (pid_file, pid_file, pid_file))
            os.chmod(script, 0o700)

            def child():
                try:
                    with open(pid_file) as f:
                        return int(f.read())
                except OSError:
                    return None

            try:
                code, out, err, requests = interrupted_while_credentials_run(
                    folder, script, lambda: child() and process_lives(child()),
                    self.signalled(signal.SIGINT))
                self.assertEqual(code, 130, err)
                self.assertEqual((out, err, requests), (b"", b"", []))
                self.assertTrue(wait_until(lambda: not process_lives(child())),
                                "the credential process outlived the program")
            finally:
                if child() and process_lives(child()):
                    os.kill(child(), signal.SIGKILL)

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
    # The test child starts the program in a console of its own and sends
    # Ctrl-C to that console, as a key press would, when it reads a line.
    #
    # The interrupt between two batches, while standard output is full, is
    # tested on Linux only: wine hands the event to a thread it starts some
    # time after the event was sent, and nothing tells the test when that
    # thread has run, so it cannot free the blocked write only after it.
    CTRL_C = ["console-event", "ctrl-c", harness.native_path(harness.BIN)]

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

    def test_batch_waiting_for_its_credentials_was_not_sent(self):
        code, out, err, requests = interrupted_while_batch_two_gets_credentials(
            lambda proc: proc.communicate(b"\n", timeout=PATIENCE),
            program=harness.CHILD, before=self.CTRL_C)
        self.assertEqual(code, 130, err)
        self.assertTrue(out.endswith(BATCH_TWO_NOT_SENT), out[-200:])
        self.assertEqual(err, b"")
        self.assertEqual([r.method for r in requests], ["GET"] * 3 + ["POST"])

    def test_credential_process_is_ended_with_the_program(self):
        # The credential process ignores Ctrl-C, which reaches every process
        # of the console: only the program can end it. The file it holds is
        # gone once it has ended.
        with tempfile.TemporaryDirectory() as folder:
            held = os.path.join(folder, "held")
            command = "%s hold %s" % tuple(harness.native_path(p).replace("\\", "/")
                                           for p in (harness.CHILD, held))
            code, out, err, requests = interrupted_while_credentials_run(
                folder, command, lambda: os.path.exists(held),
                lambda proc: proc.communicate(b"\n", timeout=PATIENCE),
                program=harness.CHILD, before=self.CTRL_C)
            self.assertEqual(code, 130, err)
            self.assertEqual((out, err, requests), (b"", b"", []))
            self.assertTrue(wait_until(lambda: not os.path.exists(held)),
                            "the credential process outlived the program")


if __name__ == "__main__":
    unittest.main()
