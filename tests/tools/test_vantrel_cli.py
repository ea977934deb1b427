"""Checks of the stand-in generator vantrel/vantrel_cli.py: descriptors computed from the BIOS
file, refusal of files of the wrong size, argument handling and the JSON-lines protocol."""
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE_DIR = os.environ.get("PSX_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
CLI = os.path.join(SOURCE_DIR, "vantrel", "vantrel_cli.py")
BIOS_SIZE = 524288


def run_cli(*args):
    proc = subprocess.run([sys.executable, CLI] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")


def json_events(stdout):
    return [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def descriptor_fields(source):
    """The values of the generated PsxBiosImage initialisers, in field order."""
    body = re.search(r"const PsxBiosImage kImage0 = \{(.*?)\n\};", source, re.S).group(1)
    values = []
    for line in body.splitlines():
        line = line.split("//")[0].strip().rstrip(",")
        if line:
            values.append(line)
    return values


class Workspace(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vantrel-cli-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.registry = os.path.join(self.root, "generated", "psx_bios_registry.cpp")

    def bios(self, name, size, seed=1):
        data = random.Random(seed).randbytes(size)
        path = os.path.join(self.root, name)
        write_bytes(path, data)
        return path, data

    def read_registry(self):
        with open(self.registry, encoding="utf-8") as f:
            return f.read()


class Generate(Workspace):
    def test_descriptor_matches_the_file(self):
        path, data = self.bios("SCPH1001.BIN", BIOS_SIZE)
        rc, out, err = run_cli("generate", "--project-root", self.root, "--config",
                               os.path.join(self.root, "game.toml"), "--bios", path,
                               "--json-progress")
        self.assertEqual(rc, 0, out + err)
        f = descriptor_fields(self.read_registry())
        self.assertEqual(len(f), 11, f)
        self.assertEqual(f[0:5], ["0u"] * 5)  # no anchors known
        self.assertEqual(int(f[5].rstrip("u"), 0), BIOS_SIZE)
        self.assertEqual(int(f[6].rstrip("u"), 0), zlib.crc32(data))
        wordsum = sum(struct.unpack("<%dI" % (BIOS_SIZE // 4), data)) & 0xFFFFFFFF
        self.assertEqual(int(f[7].rstrip("u"), 0), wordsum)
        self.assertEqual(f[8], '"%s"' % hashlib.sha256(data).hexdigest())
        self.assertEqual(f[9], '"SCPH1001"')
        self.assertEqual(f[10], "0u")
        source = self.read_registry()
        self.assertIn("const u32 psx_bios_registry_count = 1u;", source)
        self.assertIn("psx_standin_dispatch, psx_standin_dispatch_call", source)
        result = [e for e in json_events(out) if e["event"] == "result"]
        self.assertEqual(result[-1]["images"][0]["crc32"], "%08X" % zlib.crc32(data))

    def test_bios_from_bios_cfg_and_disc_optional(self):
        _, data = self.bios("openbios.bin", BIOS_SIZE, seed=7)
        with open(os.path.join(self.root, "bios.cfg"), "w") as f:
            f.write("openbios.bin  \r\n")
        rc, out, err = run_cli("generate", "--project-root", self.root, "--json-progress")
        self.assertEqual(rc, 0, out + err)
        f = descriptor_fields(self.read_registry())
        self.assertEqual(int(f[6].rstrip("u"), 0), zlib.crc32(data))
        self.assertEqual(f[9], '"openbios"')

    def test_several_images_and_duplicates(self):
        a, _ = self.bios("a.bin", BIOS_SIZE, seed=1)
        b, _ = self.bios("b.bin", BIOS_SIZE, seed=2)
        a_copy = os.path.join(self.root, "a_copy.bin")
        shutil.copyfile(a, a_copy)
        rc, out, err = run_cli("generate", "--project-root", self.root, "--bios", a, "--bios", b,
                               "--bios", a_copy, "--json-progress")
        self.assertEqual(rc, 0, out + err)
        source = self.read_registry()
        self.assertIn("const u32 psx_bios_registry_count = 2u;", source)
        self.assertIn("{&kBackend0, &kBackend1, nullptr}", source)

    def test_wrong_sizes_are_refused(self):
        good, _ = self.bios("good.bin", BIOS_SIZE, seed=3)
        rc, out, err = run_cli("generate", "--project-root", self.root, "--bios", good)
        self.assertEqual(rc, 0, out + err)
        before = self.read_registry()
        for size in (0, 1000, BIOS_SIZE - 1, BIOS_SIZE + 1, 2 * BIOS_SIZE):
            with self.subTest(size=size):
                path, _ = self.bios("size%d.bin" % size, size)
                rc, out, err = run_cli("generate", "--project-root", self.root, "--bios", path,
                                       "--json-progress")
                self.assertNotEqual(rc, 0)
                errors = [e["message"] for e in json_events(out) if e["event"] == "error"]
                self.assertEqual(len(errors), 1, out)
                self.assertIn("is %d bytes" % size, errors[0])
                self.assertIn("exactly 524288 bytes", errors[0])
                self.assertIn(path, errors[0])
                # Plain output (no --json-progress) says it on standard error.
                rc, out, err = run_cli("generate", "--project-root", self.root, "--bios", path)
                self.assertNotEqual(rc, 0)
                self.assertIn("exactly 524288 bytes", err)
                # A refused image leaves the previous registry alone.
                self.assertEqual(self.read_registry(), before)

    def test_missing_inputs_are_refused(self):
        bios, _ = self.bios("x.bin", BIOS_SIZE)
        cases = [
            (["--bios", os.path.join(self.root, "absent.bin")], "BIOS image not found"),
            ([], "No BIOS image given"),
            (["--bios", bios, "--disc", os.path.join(self.root, "absent.cue")],
             "Disc image not found"),
            (["--bios", self.root], "not a regular file"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                rc, out, _ = run_cli("generate", "--project-root", self.root, "--json-progress",
                                     *extra)
                self.assertEqual(rc, 1)
                self.assertIn(message, json_events(out)[-1]["message"])
                self.assertEqual(json_events(out)[-1]["event"], "error")

    def test_odd_file_names_give_valid_cpp(self):
        compiler = shutil.which("c++") or shutil.which("g++")
        if not compiler:
            self.skipTest("no host C++ compiler")
        path, _ = self.bios('we"ird\\na??=me\u00e9.bin', BIOS_SIZE)
        rc, out, err = run_cli("generate", "--project-root", self.root, "--bios", path)
        self.assertEqual(rc, 0, out + err)
        proc = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra",
                               "-Werror", "-I", SOURCE_DIR, self.registry],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(proc.returncode, 0, proc.stdout.decode())
        # The display name keeps the file's own characters, escaped.
        self.assertIn('"we\\"ird\\\\na\\?\\?=me\\303\\251"', self.read_registry())


class JsonProgress(Workspace):
    def check_lines(self, stdout):
        events = []
        for line in stdout.splitlines():
            obj = json.loads(line)  # every line is one JSON object
            self.assertIsInstance(obj, dict)
            self.assertEqual(line, json.dumps(obj, separators=(",", ":"), ensure_ascii=False),
                             "not compact")
            self.assertIn(obj.get("event"), ("phase", "log", "error", "result"))
            self.assertIsInstance(obj.get("message"), str)
            if obj["event"] == "phase":
                self.assertIsInstance(obj.get("phase"), str)
                self.assertIsInstance(obj.get("pct"), (int, float))
                self.assertTrue(0 <= obj["pct"] <= 1, obj)
            events.append(obj)
        pcts = [e["pct"] for e in events if e["event"] == "phase"]
        self.assertEqual(pcts, sorted(pcts), "progress goes backwards")
        return events

    def test_generate_success_and_failure(self):
        path, _ = self.bios("b.bin", BIOS_SIZE)
        rc, out, _ = run_cli("generate", "--project-root", self.root, "--bios", path,
                             "--json-progress")
        self.assertEqual(rc, 0)
        events = self.check_lines(out)
        self.assertEqual(events[-1]["event"], "result")
        self.assertEqual([e["pct"] for e in events if e["event"] == "phase"][-1], 1.0)
        bad, _ = self.bios("bad.bin", 12)
        rc, out, _ = run_cli("generate", "--project-root", self.root, "--bios", bad,
                             "--json-progress")
        self.assertEqual(rc, 1)
        self.assertEqual(self.check_lines(out)[-1]["event"], "error")

    def test_setup_host_argument_vectors_are_accepted(self):
        # Exactly the vectors the setup host builds; rebuild stops early (no generated sources).
        disc = os.path.join(self.root, "game.cue")
        write_bytes(disc, b"FILE \"game.bin\" BINARY\n")
        path, _ = self.bios("b.bin", BIOS_SIZE)
        rc, out, err = run_cli("generate", "--project-root", self.root, "--config",
                               os.path.join(self.root, "game.toml"), "--disc", disc, "--bios",
                               path, "--json-progress")
        self.assertEqual(rc, 0, out + err)
        os.remove(self.registry)
        write_bytes(os.path.join(self.root, "CMakeLists.txt"), b"")
        rc, out, err = run_cli("rebuild", "--project-root", self.root, "--config",
                               os.path.join(self.root, "game.toml"), "--build-dir",
                               os.path.join(self.root, "build"), "--target", "psx-runtime",
                               "--exe-basename", "Castavel", "--disc", disc, "--no-pgo",
                               "--prune-after", "build-intermediates", "--json-progress")
        self.assertEqual(rc, 1, err)  # not an argument error (2)
        self.assertIn("Generated sources are missing", self.check_lines(out)[-1]["message"])


class Rebuild(Workspace):
    def test_refusals_before_cmake_runs(self):
        build = os.path.join(self.root, "build")
        os.makedirs(os.path.join(self.root, "generated"))
        write_bytes(os.path.join(self.root, "CMakeLists.txt"), b"")
        cases = [
            ("Castavel", "Generated sources are missing"),
            ("../escape", "Invalid executable base name"),
            ("a/b", "Invalid executable base name"),
        ]
        for name, message in cases:
            with self.subTest(name=name):
                if "missing" not in message:
                    write_bytes(self.registry, b"")
                rc, out, _ = run_cli("rebuild", "--project-root", self.root, "--build-dir", build,
                                     "--target", "psx-runtime", "--exe-basename", name,
                                     "--json-progress")
                self.assertEqual(rc, 1)
                self.assertIn(message, json_events(out)[-1]["message"])
                self.assertFalse(os.path.exists(build), "cmake ran")


if __name__ == "__main__":
    unittest.main()
