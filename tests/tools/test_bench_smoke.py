"""Checks of tools/bench_smoke.sh against stand-in benchmark programs: a case that ran passes
however long its output, and one that reports an error, prints nothing of itself or exits with a
failure fails the test run."""
import os
import stat
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("PSX_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
SMOKE = os.path.join(SOURCE_DIR, "tools", "bench_smoke.sh")

# A stand-in benchmark: lists one case and prints BODY when run.
STAND_IN = """#!/bin/sh
if [ "$1" = --benchmark_list_tests ]; then echo BM_Case/repeats:3; exit 0; fi
{body}
"""

LONG_FILLER = 'i=0; while [ $i -lt 4000 ]; do echo "filler line $i of a benchmark that prints much"; i=$((i+1)); done'

CASES = [
    # name, body, expected to pass
    ("short output", 'echo "BM_Case/repeats:3   1.0 ms   1.0 ms   1"', True),
    ("case line first in a long output", 'echo "BM_Case/repeats:3   1.0 ms   1.0 ms   1"\n' + LONG_FILLER, True),
    ("error first in a long output", 'echo "BM_Case/repeats:3 ERROR OCCURRED: no machine"\n' + LONG_FILLER, False),
    ("the case never ran", 'echo "nothing measured"', False),
    ("the program failed", 'echo "BM_Case/repeats:3   1.0 ms   1.0 ms   1"\nexit 3', False),
]


class BenchSmoke(unittest.TestCase):
    def test_verdicts(self):
        with tempfile.TemporaryDirectory() as d:
            for name, body, passes in CASES:
                with self.subTest(name):
                    exe = os.path.join(d, "bench_stand_in")
                    with open(exe, "w") as f:
                        f.write(STAND_IN.format(body=body))
                    os.chmod(exe, os.stat(exe).st_mode | stat.S_IXUSR)
                    # Several runs: a verdict that depends on how the shell's pipes are scheduled
                    # shows up in one of them.
                    for _ in range(5):
                        proc = subprocess.run(["bash", SMOKE, exe], stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE, timeout=120)
                        self.assertEqual(proc.returncode == 0, passes, proc.stderr.decode("utf-8", "replace"))

    def test_the_benchmarks_temporary_files_go_with_the_run(self):
        """The benchmark's files (and its programs') are made in TMPDIR, as the benchmarks make
        them; the run leaves nothing in the temporary folder it was given."""
        with tempfile.TemporaryDirectory() as d:
            given = os.path.join(d, "tmp")
            os.makedirs(given)
            exe = os.path.join(d, "bench_stand_in")
            seen = os.path.join(d, "tmpdir_seen")
            body = ('echo "$TMPDIR" > "%s"\nmktemp >/dev/null\nmktemp -d >/dev/null\n'
                    'echo "BM_Case/repeats:3   1.0 ms   1.0 ms   1"' % seen)
            with open(exe, "w") as f:
                f.write(STAND_IN.format(body=body))
            os.chmod(exe, os.stat(exe).st_mode | stat.S_IXUSR)
            env = dict(os.environ, TMPDIR=given)
            proc = subprocess.run(["bash", SMOKE, exe], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=120, env=env)
            self.assertEqual(proc.returncode, 0, proc.stderr.decode("utf-8", "replace"))
            with open(seen) as f:
                used = f.read().strip()
            self.assertEqual(os.path.dirname(used), given, "the benchmark's temporary folder")
            self.assertEqual(os.listdir(given), [], "left in the temporary folder")


if __name__ == "__main__":
    unittest.main()
