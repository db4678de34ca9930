"""What ships beside the program: the manual page, the bash completion, the
Debian package and the Windows release archive."""

import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

import harness
from fake_s3 import Bucket, FakeS3

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MAN_PAGE = os.path.join(ROOT, "doc", "bucketcull.1")
COMPLETION = os.path.join(ROOT, "completions", "bucketcull.bash")
BUILD_DIR = os.path.dirname(os.path.abspath(harness.BIN))

# "  -r, --region <REGION>          S3 region name [default: eu-north-1]"
HELP_OPTION = re.compile(r"^  ((?:-\w, |    )--[\w-]+(?: <\w+>)?) +(.*?)(?: \[default: (.*)\])?$")


def help_options():
    """(left part, help text, default or None) for each option line of --help."""
    r = harness.run(["--help"])
    lines = r.stdout.decode().splitlines()
    options = [HELP_OPTION.match(line) for line in lines[lines.index("Options:") + 1:]]
    assert all(options), lines
    return [(m.group(1).strip(), m.group(2), m.group(3)) for m in options]


def render(page, *groff_args):
    """groff's rendering of a manual page as plain text, and its warnings."""
    r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P", "-cbu"] + list(groff_args) + [page],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return r.stdout.decode(), r.stderr.decode()


def section(text, name):
    """The body of one section of a rendered page, white space collapsed."""
    m = re.search(r"^%s\n(.*?)(?=^\S)" % re.escape(name), text, re.M | re.S)
    assert m, name
    return " ".join(m.group(1).split())


@unittest.skipUnless(shutil.which("groff") and shutil.which("man"), "groff or man missing")
class ManualPageTest(unittest.TestCase):

    def test_renders_without_warnings(self):
        for width in ("80", "60", "200"):
            with self.subTest(width=width):
                _, warnings = render(MAN_PAGE, "-rLL=%sn" % width)
                self.assertEqual(warnings, "")
                r = subprocess.run(["man", "--warnings", "-l", MAN_PAGE], env=dict(
                    os.environ, MANWIDTH=width, MANPAGER="cat", PAGER="cat"),
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertIn(b"EXIT STATUS", r.stdout)

    def test_options_are_those_of_help_with_the_same_words_and_defaults(self):
        # One unhyphenated line per paragraph, so each text is found whole.
        text, _ = render(MAN_PAGE, "-rLL=1000n", "-rHY=0")
        options = section(text, "OPTIONS")
        for left, words, default in help_options():
            with self.subTest(option=left):
                entry = left + " " + words
                if default is not None:
                    entry += " [default: %s]" % default
                self.assertIn(entry, options)
        tags = re.findall(r"^ {7}(-\S.*)$", text[text.index("\nOPTIONS\n"):
                                                text.index("\nEXPRESSION SYNTAX\n")], re.M)
        self.assertEqual(tags, [left for left, _, _ in help_options()])
        self.assertEqual(options.count("[default:"), 2)

    def test_expression_syntax_is_that_of_readme(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        m = re.search(r"^The expression is RE2 syntax.*?levels deep\.$", readme, re.M | re.S)
        self.assertIsNotNone(m, "README lost its text on the expression syntax")
        readme_words = re.sub(r"^- ", "", m.group(0).replace("`", ""), flags=re.M).split()
        text, _ = render(MAN_PAGE, "-rLL=1000n", "-rHY=0")
        page_words = section(text, "EXPRESSION SYNTAX").replace("\u2022", "").split()
        self.assertEqual(" ".join(page_words), " ".join(readme_words))


@unittest.skipUnless(shutil.which("bash"), "bash missing")
class CompletionTest(unittest.TestCase):

    def test_completes_the_options_not_yet_given(self):
        cases = [
            (["--re"], "--region --regex"),
            (["--region", "x", "--re"], "--regex"),
            (["-rx", "--re"], "--regex"),
            (["--bucket", "b", "--act"], "--actually-delete-objects"),
            (["--actually-delete-objects", "--a"], ""),
            (["--prefix", ""], ""),  # a value: nothing to offer
        ]
        script = ('source "$1"; shift; complete -p bucketcull >/dev/null || exit 3\n'
                  'COMP_WORDS=(bucketcull "$@"); COMP_CWORD=$#; COMPREPLY=()\n'
                  '$(complete -p bucketcull | sed -E "s/.*-F ([^ ]+).*/\\1/")\n'
                  'echo "${COMPREPLY[*]}"\n')
        for words, expected in cases:
            with self.subTest(words=words):
                r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash",
                                    COMPLETION] + words,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(r.stdout.decode(), expected + "\n")


def make_package(test, generator, out):
    """Has CPack make the build folder's package of `generator` in `out`."""
    r = subprocess.run(["cpack", "-G", generator, "--config",
                        os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    test.assertEqual(r.returncode, 0, r.stdout.decode()[-2000:])


@unittest.skipUnless(all(shutil.which(t) for t in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian")),
                     "cpack, lintian or the dpkg tools missing")
@unittest.skipUnless(os.path.exists(os.path.join(BUILD_DIR, "CPackConfig.cmake")),
                     "not run from a CMake build folder")
@unittest.skipIf(harness.BIN.endswith(".exe") or harness.STATIC,
                 "the Debian package holds the Linux build with Debian's libraries")
class PackageTest(unittest.TestCase):

    def test_debian_package(self):
        with tempfile.TemporaryDirectory() as out:
            make_package(self, "DEB", out)
            deb = os.path.join(out, "bucketcull_0.1.0_amd64.deb")
            self.assertTrue(os.path.exists(deb), os.listdir(out))

            depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True,
                                     stdout=subprocess.PIPE).stdout.decode()
            # Computed from the binary's libraries, each with a version floor.
            for library in ("libc6", "libcurl4", "libssl3", "libstdc++6"):
                self.assertRegex(depends, r"\b%s \(>= [^)]+\)" % re.escape(library))

            root = os.path.join(out, "root")
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            files = sorted(os.path.relpath(os.path.join(d, f), root)
                           for d, _, names in os.walk(root) for f in names)
            self.assertEqual(files, ["usr/bin/bucketcull",
                                     "usr/share/bash-completion/completions/bucketcull",
                                     "usr/share/doc/bucketcull/README.md",
                                     "usr/share/doc/bucketcull/changelog.gz",
                                     "usr/share/doc/bucketcull/copyright",
                                     "usr/share/man/man1/bucketcull.1.gz"])
            r = subprocess.run([os.path.join(root, "usr/bin/bucketcull"), "--version"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=harness.base_env(out))
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"bucketcull 0.1.0\n", b""))

            # What a distribution asks of a package: lintian prints errors and
            # warnings (not overridden ones) and fails on them.
            r = subprocess.run(["lintian", "--fail-on", "error,warning", deb],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual((r.returncode, r.stdout.decode()), (0, ""))
            notes = set(r.stderr.decode().splitlines())
            self.assertLessEqual(notes, {"running with root privileges is not recommended!"})


def pe_symbol_count(path):
    """The COFF symbol count of a Windows program: 0 once stripped."""
    with open(path, "rb") as f:
        data = f.read(4096)
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    assert data[pe:pe + 4] == b"PE\0\0", path
    (symbols,) = struct.unpack_from("<I", data, pe + 4 + 12)
    return symbols


@unittest.skipUnless(shutil.which("cpack"), "cpack missing")
@unittest.skipUnless(os.path.exists(os.path.join(BUILD_DIR, "CPackConfig.cmake")),
                     "not run from a CMake build folder")
@unittest.skipUnless(harness.WINDOWS, "the release archive holds the Windows build")
class ReleaseArchiveTest(unittest.TestCase):

    def test_archive_holds_a_program_that_runs_from_it(self):
        with tempfile.TemporaryDirectory() as out:
            make_package(self, "ZIP", out)
            name = "bucketcull-0.1.0-windows-x86_64"
            archive = os.path.join(out, name + ".zip")
            self.assertTrue(os.path.exists(archive), os.listdir(out))
            # Every library linked in statically, with a phrase of its licence.
            notices = {"curl": "curl", "mingw-w64": "winpthreads", "nghttp2": "nghttp2",
                       "nlohmann-json": "Niels Lohmann", "openssl": "Apache License",
                       "re2": "Redistributions in binary form"}
            with zipfile.ZipFile(archive) as z:
                files = sorted(n for n in z.namelist() if not n.endswith("/"))
                self.assertEqual(files,
                                 [name + "/LICENSE", name + "/README.md", name + "/bucketcull.exe"]
                                 + [name + "/licenses/%s/copyright" % n for n in sorted(notices)])
                z.extractall(out)
            folder = os.path.join(out, name)
            with open(os.path.join(folder, "LICENSE"), "rb") as f, \
                    open(os.path.join(ROOT, "LICENSE"), "rb") as source:
                self.assertEqual(f.read(), source.read())
            for library, phrase in notices.items():
                with open(os.path.join(folder, "licenses", library, "copyright"), "rb") as f:
                    self.assertIn(phrase.encode(), f.read(), library)
            program = os.path.join(folder, "bucketcull.exe")
            self.assertEqual(pe_symbol_count(program), 0)
            self.assertNotEqual(pe_symbol_count(harness.BIN), 0, "the build is stripped itself")

            env = harness.base_env(out)
            r = subprocess.run(harness.command(["--version"], program), env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"bucketcull 0.1.0\n", b""))

            bucket = Bucket("b", [("logs/a.tmp", 1000), ("logs/b.txt", 7), ("logs/c.tmp", 24)])
            with FakeS3(bucket) as server:
                r = subprocess.run(harness.command(
                    harness.against(server, "b", "--prefix", "logs/", "--regex", r"\.tmp$"),
                    program), env=env,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertEqual(r.stdout, b"Matched: logs/a.tmp\nMatched: logs/c.tmp\n"
                                       b"Matched 2 objects (1024 B)\n")
            self.assertEqual([q.method for q in server.requests], ["GET"])


@unittest.skipUnless(shutil.which("cpack"), "cpack missing")
@unittest.skipUnless(harness.STATIC, "the Linux release archive holds the static build")
class StaticArchiveTest(unittest.TestCase):

    def test_archive_installs_as_usr_local_with_every_licence(self):
        with tempfile.TemporaryDirectory() as out:
            make_package(self, "TGZ", out)
            arch = {"EM_X86_64": "x86_64", "EM_AARCH64": "aarch64"}[elf_machine(harness.BIN)]
            name = "bucketcull-0.1.0-linux-" + arch
            archive = os.path.join(out, name + ".tar.gz")
            self.assertTrue(os.path.exists(archive), os.listdir(out))
            # Every library linked in statically, with a phrase of its licence.
            notices = {"c-ares": "c-ares", "curl": "curl", "glibc": "GNU Lesser General",
                       "nghttp2": "nghttp2", "nlohmann-json": "Niels Lohmann",
                       "openssl": "Apache License", "re2": "Redistributions in binary form"}
            doc = name + "/share/doc/bucketcull/"
            with tarfile.open(archive) as t:
                files = sorted(m.name for m in t.getmembers() if m.isfile())
                self.assertEqual(files, sorted(
                    [name + "/bin/bucketcull", name + "/share/bash-completion/completions/bucketcull",
                     name + "/share/man/man1/bucketcull.1.gz", doc + "LICENSE", doc + "README.md",
                     doc + "changelog.gz", doc + "copyright"]
                    + [doc + "licenses/%s/copyright" % n for n in notices]))
                t.extractall(out)
            for library, phrase in notices.items():
                with open(os.path.join(out, doc, "licenses", library, "copyright"), "rb") as f:
                    self.assertIn(phrase.encode(), f.read(), library)
            program = os.path.join(out, name, "bin", "bucketcull")
            r = subprocess.run(harness.command(["--version"], program), env=harness.base_env(out),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"bucketcull 0.1.0\n", b""))


def elf_machine(path):
    """The processor an ELF program is for; it must ask for no loader (a
    static program has no PT_INTERP header)."""
    with open(path, "rb") as f:
        data = f.read(65536)
    assert data[:4] == b"\x7fELF" and data[4] == 2, path  # 64-bit
    (machine,) = struct.unpack_from("<H", data, 18)
    (phoff,) = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    types = [struct.unpack_from("<I", data, phoff + i * phentsize)[0] for i in range(phnum)]
    assert 3 not in types, "%s names a loader (PT_INTERP)" % path
    assert 2 not in types, "%s has a dynamic section (PT_DYNAMIC)" % path
    return {62: "EM_X86_64", 183: "EM_AARCH64"}[machine]


if __name__ == "__main__":
    unittest.main()
