"""Checks of the scripts a newcomer runs, in a copy of tools/ beside stand-ins for the programs
they start: tools/test.sh runs both parts and ends with one line for each, whatever stopped it;
PSX_JOBS limits every step; install_deps.sh without root and without sudo says what to run as root; tools/run.sh hands
its options to the demo."""
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("PSX_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPTS = ["test.sh", "build.sh", "sanitize.sh", "jobs.sh", "install_deps.sh", "run.sh"]


def write(path, text, executable=True):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def read(path):
    with open(path) as f:
        return f.read()


def recorder(log, status=0):
    """A stand-in program that appends its name, its arguments and CMAKE_BUILD_PARALLEL_LEVEL to
    log, then exits with status."""
    return ('#!/bin/sh\necho "${0##*/} $* [level=${CMAKE_BUILD_PARALLEL_LEVEL:-}]" >> "%s"\nexit %d\n'
            % (log, status))


class Tree:
    """A copy of the scripts in root/tools, stand-ins on bin/ first in PATH, calls logged."""

    def __init__(self, d):
        self.root = os.path.join(d, "root")
        self.bin = os.path.join(d, "bin")
        self.log = os.path.join(d, "calls.log")
        for s in SCRIPTS:
            write(os.path.join(self.root, "tools", s), read(os.path.join(SOURCE_DIR, "tools", s)))
        write(os.path.join(self.root, "tools", "install_deps.sh"), recorder(self.log))
        os.makedirs(self.bin)
        open(self.log, "w").close()

    def stand_in(self, path, status=0):
        write(path, recorder(self.log, status))

    def run(self, script, *args, env=None, new_session=False):
        e = dict(os.environ)
        for k in ("PSX_JOBS", "PSX_SKIP_SANITIZE", "PSX_BUILD_DIR", "PSX_SANITIZE_BUILD_DIR",
                  "CMAKE_BUILD_PARALLEL_LEVEL", "PSX_FUZZ_MINUTES"):
            e.pop(k, None)
        e["PATH"] = self.bin + os.pathsep + e.get("PATH", "")
        e.update(env or {})
        p = subprocess.run(["bash", os.path.join(self.root, "tools", script)] + list(args), env=e,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120,
                           start_new_session=new_session)
        return p.returncode, p.stdout, read(self.log).splitlines()


class TestSh(unittest.TestCase):
    # name, build status, ctest status, sanitize status, environment, exit != 0, the two lines
    CASES = [
        ("all pass", 0, 0, 0, {}, False, ["tests (tools/build.sh, ctest, 3 at once): passed",
                                          "sanitizer part (tools/sanitize.sh): passed"]),
        ("failing tests, the sanitizer part still runs", 0, 8, 0, {}, True,
         ["tests (tools/build.sh, ctest, 3 at once): failed: ctest reported failing tests (see above)",
          "sanitizer part (tools/sanitize.sh): passed"]),
        ("a build that stops, the sanitizer part still runs", 1, 0, 0, {}, True,
         ["tests (tools/build.sh, ctest, 3 at once): failed: the build stopped (see above)",
          "sanitizer part (tools/sanitize.sh): passed"]),
        ("a failing sanitizer part", 0, 0, 1, {}, True,
         ["tests (tools/build.sh, ctest, 3 at once): passed", "sanitizer part (tools/sanitize.sh): failed (see above)"]),
        ("the sanitizer part skipped", 0, 0, 1, {"PSX_SKIP_SANITIZE": "1"}, False,
         ["tests (tools/build.sh, ctest, 3 at once): passed",
          "sanitizer part (tools/sanitize.sh): skipped: PSX_SKIP_SANITIZE=1"]),
    ]

    def test_both_parts_run_and_each_gets_a_line(self):
        for name, build, ctest, sanitize, env, fails, lines in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                t = Tree(d)
                t.stand_in(os.path.join(t.root, "tools", "build.sh"), build)
                t.stand_in(os.path.join(t.root, "tools", "sanitize.sh"), sanitize)
                t.stand_in(os.path.join(t.bin, "ctest"), ctest)
                os.makedirs(os.path.join(t.root, "build"))
                env = dict(env, PSX_JOBS="3")
                rc, out, calls = t.run("test.sh", env=env)
                self.assertEqual(rc != 0, fails, out)
                self.assertEqual(out.splitlines()[-2:], lines, out)
                ran = [c.split()[0] for c in calls]
                self.assertEqual("sanitize.sh" in ran, "PSX_SKIP_SANITIZE" not in env, calls)
                self.assertEqual("ctest" in ran, build == 0, calls)

    # A stand-in that does what Ctrl+C does: SIGINT to every process of the run.
    INTERRUPT = '#!/bin/sh\necho "${0##*/} $*" >> "%s"\nkill -INT 0\nexit 0\n'

    # name, the environment, the program that interrupts (or None), the programs run, the two lines
    STOPS = [
        ("PSX_JOBS is no number", {"PSX_JOBS": "abc"}, None, [],
         ["tests: not run: PSX_JOBS is not a whole number of processors (see above)",
          "sanitizer part: not run: PSX_JOBS is not a whole number of processors"]),
        ("PSX_JOBS is none", {"PSX_JOBS": "0"}, None, [],
         ["tests: not run: PSX_JOBS is not a whole number of processors (see above)",
          "sanitizer part: not run: PSX_JOBS is not a whole number of processors"]),
        ("Ctrl+C in the package install", {"PSX_JOBS": "3"}, "install_deps.sh", ["install_deps.sh"],
         ["tests: not run: the run was stopped by SIGINT",
          "sanitizer part: not run: the run was stopped by SIGINT"]),
    ]

    def test_whatever_stops_the_run_both_lines_end_it(self):
        for name, env, interrupter, ran, lines in self.STOPS:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                t = Tree(d)
                t.stand_in(os.path.join(t.root, "tools", "build.sh"))
                t.stand_in(os.path.join(t.root, "tools", "sanitize.sh"))
                t.stand_in(os.path.join(t.bin, "ctest"))
                if interrupter:
                    where = t.bin if interrupter == "ctest" else os.path.join(t.root, "tools")
                    write(os.path.join(where, interrupter), self.INTERRUPT % t.log)
                os.makedirs(os.path.join(t.root, "build"))
                rc, out, calls = t.run("test.sh", env=env, new_session=True)
                self.assertNotEqual(rc, 0, out)
                self.assertEqual(out.splitlines()[-2:], lines, out)
                self.assertEqual([c.split()[0] for c in calls], ran, out)
                if "PSX_JOBS" in name:
                    self.assertIn('PSX_JOBS must be a whole number of processors, 1 or more (it is "%s")'
                                  % env["PSX_JOBS"], out)

    # A stand-in that runs until it is stopped, as the real programs do for many minutes; a line
    # after its sleep would show that it ran on.
    LONG = '#!/bin/sh\necho "${0##*/} $*" >> "%s"\nsleep 600\necho "${0##*/} ran on" >> "%s"\n'

    # name, the long program, the signal, sent to the group (Ctrl+C, a closed terminal) or to
    # test.sh alone (kill PID, a service manager), the two lines
    SIGNALS = [
        ("Ctrl+C in the tests", "ctest", signal.SIGINT, "group",
         ["tests (tools/build.sh, ctest, 3 at once): stopped by SIGINT",
          "sanitizer part: not run: the run was stopped by SIGINT"]),
        ("kill PID in the tests", "ctest", signal.SIGTERM, "pid",
         ["tests (tools/build.sh, ctest, 3 at once): stopped by SIGTERM",
          "sanitizer part: not run: the run was stopped by SIGTERM"]),
        ("SIGHUP to test.sh in the tests", "ctest", signal.SIGHUP, "pid",
         ["tests (tools/build.sh, ctest, 3 at once): stopped by SIGHUP",
          "sanitizer part: not run: the run was stopped by SIGHUP"]),
        ("Ctrl+C in the sanitizer part", "test_sanitize", signal.SIGINT, "group",
         ["tests (tools/build.sh, ctest, 3 at once): passed",
          "sanitizer part (tools/sanitize.sh): stopped by SIGINT"]),
        ("the terminal closes in the sanitizer part", "test_sanitize", signal.SIGHUP, "group",
         ["tests (tools/build.sh, ctest, 3 at once): passed",
          "sanitizer part (tools/sanitize.sh): stopped by SIGHUP"]),
        ("kill PID in the sanitizer part", "test_sanitize", signal.SIGTERM, "pid",
         ["tests (tools/build.sh, ctest, 3 at once): passed",
          "sanitizer part (tools/sanitize.sh): stopped by SIGTERM"]),
        ("SIGHUP to test.sh in the sanitizer part", "test_sanitize", signal.SIGHUP, "pid",
         ["tests (tools/build.sh, ctest, 3 at once): passed",
          "sanitizer part (tools/sanitize.sh): stopped by SIGHUP"]),
    ]

    @staticmethod
    def processes_marked(mark):
        """The live processes whose environment holds mark."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    env = f.read().split(b"\0")
                with open("/proc/%s/stat" % pid) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if mark in env and state != "Z":
                found.append(pid)
        return found

    def test_a_stop_ends_every_program_of_the_run(self):
        """The real build.sh and sanitize.sh over stand-ins for cmake, ctest and the sanitizer's
        test program; one of them runs until the stop comes."""
        for name, long_program, sig, to, lines in self.SIGNALS:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                t = Jobs.tree_with_builds(d)
                test_sanitize = os.path.join(t.root, "build-sanitize", "tests", "test_sanitize")
                write(test_sanitize if long_program == "test_sanitize" else os.path.join(t.bin, "ctest"),
                      self.LONG % (t.log, t.log))
                mark = "PSX_RUN_MARK=" + d
                e = dict(os.environ)
                for k in ("PSX_SKIP_SANITIZE", "PSX_BUILD_DIR", "PSX_SANITIZE_BUILD_DIR", "PSX_FUZZ_MINUTES",
                          "CMAKE_BUILD_PARALLEL_LEVEL"):
                    e.pop(k, None)
                e.update(PATH=t.bin + os.pathsep + e.get("PATH", ""), PSX_JOBS="3", PSX_RUN_MARK=d)
                p = subprocess.Popen(["bash", os.path.join(t.root, "tools", "test.sh")], env=e,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     start_new_session=True)
                hung = False
                try:
                    deadline = time.monotonic() + 60  # bounds a hang only
                    while not any(c.startswith(long_program + " ") for c in read(t.log).splitlines()):
                        self.assertIsNone(p.poll(), read(t.log))
                        self.assertLess(time.monotonic(), deadline, read(t.log))
                        time.sleep(0.05)
                    if to == "group":
                        os.killpg(p.pid, sig)
                    else:
                        os.kill(p.pid, sig)
                    # The stand-in sleeps for 600 s: a run that waits for it is still there.
                    try:
                        p.wait(timeout=60)
                    except subprocess.TimeoutExpired:
                        hung = True
                finally:
                    if p.poll() is None:
                        os.killpg(p.pid, signal.SIGKILL)
                        p.wait()
                    # Before the output is read to its end: a program left holds the pipe.
                    left = self.processes_marked(mark.encode())
                    for pid in left:
                        os.kill(int(pid), signal.SIGKILL)
                    out = p.stdout.read()
                    p.stdout.close()
                self.assertFalse(hung, "test.sh was still running a minute after %s\n%s" % (sig.name, out))
                self.assertEqual(p.returncode, 128 + sig, out)
                self.assertEqual(out.splitlines()[-2:], lines, out)
                self.assertEqual(left, [], "processes of the run still alive after it ended\n" + out)
                self.assertNotIn(long_program + " ran on", read(t.log), out)

    def test_missing_packages_run_neither_part(self):
        with tempfile.TemporaryDirectory() as d:
            t = Tree(d)
            t.stand_in(os.path.join(t.root, "tools", "install_deps.sh"), 1)
            t.stand_in(os.path.join(t.root, "tools", "build.sh"))
            t.stand_in(os.path.join(t.root, "tools", "sanitize.sh"))
            rc, out, calls = t.run("test.sh")
            self.assertNotEqual(rc, 0)
            self.assertEqual([c.split()[0] for c in calls], ["install_deps.sh"], out)
            self.assertIn("tests: not run: packages are missing", out)


class Jobs(unittest.TestCase):
    @staticmethod
    def tree_with_builds(d):
        """The real build.sh and sanitize.sh; cmake and ctest stand-ins, and a sanitizer test
        program that lists nothing."""
        t = Tree(d)
        t.stand_in(os.path.join(t.bin, "cmake"))
        t.stand_in(os.path.join(t.bin, "ctest"))
        for b in ("build", "build-sanitize"):
            write(os.path.join(t.root, b, "build.ninja"), "", executable=False)
        write(os.path.join(t.root, "build-sanitize", "tests", "test_sanitize"), recorder(t.log))
        return t

    def test_psx_jobs_limits_every_step(self):
        with tempfile.TemporaryDirectory() as d:
            t = Jobs.tree_with_builds(d)
            rc, out, calls = t.run("test.sh", env={"PSX_JOBS": "2"})
            self.assertEqual(rc, 0, out)
            builds = [c for c in calls if c.startswith("cmake ") and "--build" in c]
            self.assertEqual(len(builds), 2, calls)  # the build and the sanitizer part's build
            for c in builds:
                self.assertIn(" -j 2 ", c + " ", calls)
            tests = [c for c in calls if c.startswith("ctest ")]
            self.assertEqual(len(tests), 1, calls)
            self.assertIn(" -j 2 ", tests[0], calls)
            # The builds a test starts itself read this.
            self.assertTrue(all(c.endswith("[level=2]") for c in calls if not c.startswith("install_deps")), calls)

    def test_without_psx_jobs_every_processor_is_used(self):
        with tempfile.TemporaryDirectory() as d:
            t = Jobs.tree_with_builds(d)
            rc, out, calls = t.run("test.sh")
            self.assertEqual(rc, 0, out)
            n = os.cpu_count()
            for c in calls:
                if c.startswith("cmake ") and "--build" in c:
                    self.assertIn(" -j %d " % n, c, calls)
                if c.startswith("ctest "):
                    self.assertIn(" -j %d " % (2 * n), c, calls)

    def test_a_limit_that_is_no_number_is_refused(self):
        for value in ("two", "0", "-1", "2x"):
            with self.subTest(value), tempfile.TemporaryDirectory() as d:
                t = Jobs.tree_with_builds(d)
                rc, out, calls = t.run("build.sh", env={"PSX_JOBS": value})
                self.assertNotEqual(rc, 0)
                self.assertIn("PSX_JOBS must be a whole number", out)
                self.assertEqual(calls, [])


class InstallDeps(unittest.TestCase):
    def run_as_ordinary_user(self, with_sudo):
        with tempfile.TemporaryDirectory() as d:
            bin_dir = os.path.join(d, "bin")
            log = os.path.join(d, "calls.log")
            open(log, "w").close()
            # Only these programs are on PATH: no sudo unless asked for.
            for tool in ("bash", "grep"):
                os.makedirs(bin_dir, exist_ok=True)
                os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
            write(os.path.join(bin_dir, "id"), '#!/bin/sh\necho 1000\n')
            write(os.path.join(bin_dir, "dpkg-query"), '#!/bin/sh\nexit 1\n')
            write(os.path.join(bin_dir, "apt-get"), recorder(log))
            if with_sudo:
                write(os.path.join(bin_dir, "sudo"), '#!/bin/sh\necho "sudo $*" >> "%s"\nexit 0\n' % log)
            p = subprocess.run([os.path.join(bin_dir, "bash"), os.path.join(SOURCE_DIR, "tools", "install_deps.sh")],
                               env={"PATH": bin_dir}, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               timeout=60)
            return p.returncode, p.stderr, read(log).splitlines()

    def test_it_lists_every_package_an_install_added_and_no_other(self):
        """dpkg and apt-get stand-ins over a list of installed packages: the install adds the
        missing packages and a dependency of theirs; the list names exactly those."""
        with tempfile.TemporaryDirectory() as d:
            bin_dir = os.path.join(d, "bin")
            state = os.path.join(d, "installed")
            record = os.path.join(d, "var", "psx-runtime-packages.log")
            os.makedirs(os.path.dirname(record))
            log = os.path.join(d, "calls.log")
            open(log, "w").close()
            for tool in ("bash", "grep", "tee"):
                os.makedirs(bin_dir, exist_ok=True)
                os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
            # On the machine before: one package the project asks for, one it does not.
            with open(state, "w") as f:
                f.write("cmake\nxauth\n")
            write(os.path.join(bin_dir, "id"), '#!/bin/sh\necho 1000\n')
            write(os.path.join(bin_dir, "dpkg-query"),
                  '#!/bin/bash\nif [ $# -ge 3 ]; then grep -qx "$3" "%s" && printf "install ok installed"; exit; fi\n'
                  'while read -r p; do printf "ii %%s\\n" "$p"; done < "%s"\n' % (state, state))
            write(os.path.join(bin_dir, "apt-get"),
                  '#!/bin/bash\necho "apt-get $*" >> "%s"\n[ "$1" = install ] || exit 0\n'
                  'for a in "$@"; do case "$a" in install|-*) ;; *) echo "$a" >> "%s" ;; esac; done\n'
                  'echo "libdep1:amd64" >> "%s"\n' % (log, state, state))
            write(os.path.join(bin_dir, "sudo"), '#!/bin/bash\necho "sudo $*" >> "%s"\nexec "$@"\n' % log)

            def install():
                return subprocess.run([os.path.join(bin_dir, "bash"), os.path.join(SOURCE_DIR, "tools", "install_deps.sh")],
                                      env={"PATH": bin_dir, "PSX_PACKAGES_RECORD": record}, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, timeout=60)
            p = install()
            self.assertEqual(p.returncode, 0, p.stdout)
            added = read(record).splitlines()
            self.assertIn("build-essential", added)
            self.assertIn("libdep1:amd64", added)
            self.assertNotIn("cmake", added, "it was there before")
            self.assertNotIn("xauth", added, "it was there before")
            self.assertEqual(added, read(state).splitlines()[2:])
            self.assertIn("install_deps: the packages it added are listed in " + record, p.stdout)
            self.assertIn("sudo tee -a " + record, read(log).splitlines())
            # Nothing missing: nothing installed, nothing added to the list.
            p = install()
            self.assertEqual(p.returncode, 0, p.stdout)
            self.assertEqual(read(record).splitlines(), added)

    def test_without_root_or_sudo_it_says_what_to_run_as_root(self):
        rc, err, calls = self.run_as_ordinary_user(with_sudo=False)
        self.assertNotEqual(rc, 0)
        self.assertEqual(calls, [], "nothing was installed")
        self.assertIn("install_deps: these Debian packages are missing: build-essential cmake ninja-build", err)
        self.assertIn("sudo is not installed", err)
        self.assertIn("  su -c 'apt-get update && apt-get install -y --no-install-recommends build-essential cmake", err)

    def test_with_sudo_it_installs_through_sudo(self):
        rc, err, calls = self.run_as_ordinary_user(with_sudo=True)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(calls), 2, calls)
        self.assertEqual(calls[0], "sudo apt-get update -q")
        self.assertTrue(calls[1].startswith("sudo apt-get install -y -q --no-install-recommends build-essential"), calls)


class RunSh(unittest.TestCase):
    CASES = [
        ("no options", [], ["--bios", "DEMO/demo.rom"]),
        ("straight to the game", ["--no-launcher"], ["--no-launcher", "--bios", "DEMO/demo.rom"]),
        ("a BIOS and a disc go to the demo", ["--bios", "b.bin", "--disc", "g.cue"], ["--bios", "b.bin", "--disc", "g.cue"]),
        ("the option list", ["--help"], ["--help"]),
    ]

    def test_options_go_to_the_demo(self):
        for name, args, want in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                t = Tree(d)
                t.stand_in(os.path.join(t.root, "tools", "build.sh"))
                build = os.path.join(d, "build")
                t.stand_in(os.path.join(build, "demo", "psx-runtime-demo"))
                t.stand_in(os.path.join(build, "psx-runtime"))
                rc, out, calls = t.run("run.sh", *args, env={"PSX_BUILD_DIR": build})
                self.assertEqual(rc, 0, out)
                demo = os.path.join(build, "demo")
                self.assertEqual(calls, ["build.sh psx-runtime-demo [level=]",
                                         " ".join(["psx-runtime-demo"] + [a.replace("DEMO", demo) for a in want])
                                         + " [level=]"])


if __name__ == "__main__":
    unittest.main()
