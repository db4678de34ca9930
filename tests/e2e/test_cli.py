"""The command line as a user meets it: help, version, usage errors, styles,
and a report line that cannot be written."""

import fcntl
import os
import pty
import re
import struct
import termios
import unittest

from fake_s3 import Bucket, FakeS3
from harness import PROGRAM, WINDOWS, run

# Every command line starts with a loopback endpoint, so that a command line
# accepted by mistake still cannot reach beyond this machine.
SAFE = ["--endpoint", "http://127.0.0.1:9"]

HELP = """\
Delete objects in AWS S3 (or API-compatible services) matching a regular expression.

Authenticate using environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY or AWS CLI credentials file
More details: https://docs.aws.amazon.com/sdkref/latest/guide/standardized-credentials.html

Usage: %s [OPTIONS] --bucket <BUCKET>

Options:
  -r, --region <REGION>          S3 region name [default: eu-north-1]
  -e, --endpoint <ENDPOINT>      S3 endpoint hostname [default: s3.dualstack.eu-north-1.amazonaws.com]
  -b, --bucket <BUCKET>          S3 bucket name
  -p, --prefix <PREFIX>          S3 object name prefix / root directory (will not touch objects above this directory)
  -x, --regex <REGEX>            Object name match regex, matched against full object name/path (Syntax: https://github.com/google/re2/wiki/Syntax)
      --actually-delete-objects  Unless this argument is explicitly set, no objects will be deleted (only matched)
  -h, --help                     Print help information
  -V, --version                  Print version information
""" % PROGRAM

USAGE = "\nUsage: %s [OPTIONS] --bucket <BUCKET>\n" % PROGRAM
MORE = "\nFor more information try '--help'\n"


class HelpAndVersion(unittest.TestCase):
    def test_help_text(self):
        for args in (["--help"], ["-h"], ["--help", "-x", "("], ["-b", "b", "-h", "stray"]):
            with self.subTest(args=args):
                p = run(SAFE + args)
                self.assertEqual(p.returncode, 0)
                self.assertEqual(p.stdout.decode(), HELP)
                self.assertEqual(p.stderr, b"")

    def test_version_without_bucket(self):
        for args in (["-V"], ["--version", "--bogus"]):
            with self.subTest(args=args):
                p = run(SAFE + args)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"bucketcull 0.1.0\n", b""))


class UsageErrors(unittest.TestCase):
    CASES = [
        ([], "error: The following required arguments were not provided:\n  --bucket <BUCKET>\n"
             + USAGE + MORE),
        (["-b", "a", "--bucket", "b"],
         "error: The argument '--bucket <BUCKET>' was provided more than once, but cannot be "
         "used multiple times\n" + USAGE + MORE),
        (["--region"],
         "error: The argument '--region <REGION>' requires a value but none was supplied\n"
         + USAGE + MORE),
        (["--region", "--bucket", "b"],
         "error: The argument '--region <REGION>' requires a value but none was supplied\n"
         + USAGE + MORE),
        (["-b", "b", "--prefix", "-p"],
         "error: The argument '--prefix <PREFIX>' requires a value but none was supplied\n"
         + USAGE + MORE),
        (["-b", "b", "--actually-delete-objects=true"],
         "error: The value 'true' was provided to '--actually-delete-objects' but it wasn't "
         "expecting any more values\n" + USAGE + MORE),
        (["-b", "b", "--", "-x"],
         "error: Found argument '-x' which wasn't expected, or isn't valid in this context\n"
         + USAGE + MORE),
        (["--bucket", "b", "--regx", "a"],
         "error: Found argument '--regx' which wasn't expected, or isn't valid in this context\n"
         "\n  Did you mean '--regex'?\n" + USAGE + MORE),
    ] + ([] if WINDOWS else [
        # Windows turns the command line into UTF-16 before the program sees
        # it, so no byte string can arrive; the Windows form, an unpaired
        # surrogate, is a unit test that starts the program itself.
        (["-b", b"\xff"], "error: Invalid UTF-8 was detected in one or more arguments\n"
                          + USAGE + MORE),
    ]) + [
        (["-x", "(", "--help"],
         "error: Invalid value '(' for '--regex <REGEX>': regex parse error:\n    (\n    ^\n"
         "error: unclosed group\n" + MORE),
        (["-b", "b", "-x", "(?=a)"],
         "error: Invalid value '(?=a)' for '--regex <REGEX>': regex parse error:\n    (?=a)\n"
         "    ^^^\nerror: look-around, including look-ahead and look-behind, is not supported\n"
         + MORE),
        (["-b", "b", "-x", r"\w{1000}"],
         "error: Invalid value '\\w{1000}' for '--regex <REGEX>': Compiled regex exceeds size "
         "limit of 10485760 bytes.\n" + MORE),
    ]

    def test_usage_errors(self):
        for args, stderr in self.CASES:
            with self.subTest(args=args):
                p = run(SAFE + args)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stdout, b"")
                self.assertEqual(p.stderr.decode(), stderr)


class Styles(unittest.TestCase):
    def help_on_console(self, env):
        """Runs --help with standard output on a pseudo-terminal; gives what it showed."""
        leader, follower = pty.openpty()
        if WINDOWS:
            # wine's console wraps its lines at the terminal's width.
            fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
        try:
            p = run(SAFE + ["--help"], env=env, stdout=follower)
        finally:
            os.close(follower)
        shown = b""
        try:
            while chunk := os.read(leader, 65536):
                shown += chunk
        except OSError:  # EIO once the terminal has no other end
            pass
        finally:
            os.close(leader)
        self.assertEqual(p.returncode, 0)
        shown = shown.replace(b"\r\n", b"\n").decode()
        if WINDOWS:
            # wine's console hides the cursor while it draws, clears line
            # ends and writes its own carriage returns: none of it the program's.
            shown = re.sub("\x1b\\[(\\?25[lh]|K)", "", shown).replace("\r", "")
        return shown

    def test_styles_only_on_a_console_without_no_color_or_dumb_terminal(self):
        styled = self.help_on_console({"TERM": "xterm"})
        self.assertNotEqual(styled, HELP)
        self.assertEqual(re.sub("\x1b\\[[0-9;]*m", "", styled), HELP)
        for env in ({"TERM": "xterm", "NO_COLOR": ""}, {"TERM": "dumb"}):
            with self.subTest(env=env):
                self.assertEqual(self.help_on_console(env), HELP)


class ClosedStdout(unittest.TestCase):
    def test_report_to_a_closed_pipe_is_fatal(self):
        with FakeS3(Bucket("b", [("k1", 1)])) as s3:
            read_end, write_end = os.pipe()
            os.close(read_end)
            try:
                p = run(["--bucket", "b", "--endpoint", s3.endpoint], stdout=write_end)
            finally:
                os.close(write_end)
        self.assertEqual(p.returncode, 101, p.stderr)
        self.assertIn(b"failed printing to stdout", p.stderr)


if __name__ == "__main__":
    unittest.main()
