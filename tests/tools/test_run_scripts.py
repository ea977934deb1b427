"""Checks of the scripts a newcomer runs, in a copy of tools/ beside stand-ins for the programs
they start: tools/test.sh runs both parts and ends with one line for each, whatever stopped it;
PSX_JOBS limits every step; install_deps.sh without root and without sudo says what to run as root; tools/run.sh hands
its options to the demo."""
import os
import shlex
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


TESTS_PASSED = "tests (tools/build.sh, ctest, 3 at once): passed"


def stopped_in_tests(sig):
    """test.sh's two last lines when sig stopped it in its first part."""
    return ["tests (tools/build.sh, ctest, 3 at once): stopped by " + sig,
            "sanitizer part: not run: the run was stopped by " + sig]


def stopped_in_sanitizer(sig):
    """test.sh's two last lines when sig stopped it in the sanitizer part."""
    return [TESTS_PASSED, "sanitizer part (tools/sanitize.sh): stopped by " + sig]


def stopped_in_install(sig):
    """test.sh's two last lines when sig stopped it in the package install."""
    return ["tests: not run: the run was stopped by %s during the package install (the next tools/test.sh or "
            "tools/run.sh finishes it)" % sig,
            "sanitizer part: not run: the run was stopped by " + sig]


def start_as_a_job(argv, env):
    """Starts argv as a shell starts a job: in a session of its own, its output piped, and the stop
    signals at their defaults whatever this test run was started with. Under nohup, or as a
    background job of a shell without job control, the run inherits SIGHUP or SIGINT ignored, and a
    script started with a signal ignored can never trap it."""
    def stop_signals_default():
        for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_DFL)
    return subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            start_new_session=True, preexec_fn=stop_signals_default)


def wait_for_line(test, p, log, line):
    """Waits until log holds line, the process p still running."""
    deadline = time.monotonic() + 60  # bounds a hang only
    while line not in read(log).splitlines():
        test.assertIsNone(p.poll(), read(log))
        test.assertLess(time.monotonic(), deadline, read(log))
        time.sleep(0.05)


def end_process_group(p):
    if p.poll() is None:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()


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


def run_and_stop(test, argv, env, log, ready, sig, to):
    """Starts argv in a session of its own with PSX_RUN_MARK in its environment, waits until log
    holds a line that starts with ready, then sends sig to the session's process group (Ctrl+C, a
    closed terminal) or to the process alone (kill PID). Returns the exit status (None when it was
    still running a minute later), the output, and the programs of the run still there once it had
    ended and those it ended with SIGKILL had had time to go (all of them are then ended)."""
    env = dict(env, PSX_RUN_MARK="%s-%d" % (env["PSX_RUN_MARK"], os.getpid()))
    mark = "PSX_RUN_MARK=" + env["PSX_RUN_MARK"]
    p = start_as_a_job(argv, env)
    status = None
    try:
        deadline = time.monotonic() + 60  # bounds a hang only
        while not any(c.startswith(ready) for c in read(log).splitlines()):
            test.assertIsNone(p.poll(), read(log))
            test.assertLess(time.monotonic(), deadline, read(log))
            time.sleep(0.05)
        if to == "group":
            os.killpg(p.pid, sig)
        else:
            os.kill(p.pid, sig)
        try:
            status = p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            pass
    finally:
        end_process_group(p)
        # Before the output is read to its end: a program left holds the pipe. One sent SIGKILL
        # as the run ended may take a moment to go.
        deadline = time.monotonic() + 30
        while processes_marked(mark.encode()) and time.monotonic() < deadline:
            time.sleep(0.05)
        left = processes_marked(mark.encode())
        for pid in left:
            os.kill(int(pid), signal.SIGKILL)
        out = p.stdout.read()
        p.stdout.close()
    return status, out, left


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

    def stand_in_parts(self, build=0, sanitize=0, ctest=0):
        """Stand-ins for test.sh's two parts and for ctest, ending with these statuses."""
        self.stand_in(os.path.join(self.root, "tools", "build.sh"), build)
        self.stand_in(os.path.join(self.root, "tools", "sanitize.sh"), sanitize)
        self.stand_in(os.path.join(self.bin, "ctest"), ctest)

    def env(self, **extra):
        """This environment without the settings the scripts read, the stand-ins first in PATH,
        then extra."""
        e = dict(os.environ)
        for k in ("PSX_JOBS", "PSX_SKIP_SANITIZE", "PSX_BUILD_DIR", "PSX_SANITIZE_BUILD_DIR",
                  "CMAKE_BUILD_PARALLEL_LEVEL", "PSX_FUZZ_MINUTES"):
            e.pop(k, None)
        e["PATH"] = self.bin + os.pathsep + e.get("PATH", "")
        e.update(extra)
        return e

    def run(self, script, *args, env=None, new_session=False):
        e = self.env(**(env or {}))
        p = subprocess.run(["bash", os.path.join(self.root, "tools", script)] + list(args), env=e,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120,
                           start_new_session=new_session)
        return p.returncode, p.stdout, read(self.log).splitlines()


class TestSh(unittest.TestCase):
    # name, build status, ctest status, sanitize status, environment, exit != 0, the two lines
    SANITIZE_PASSED = "sanitizer part (tools/sanitize.sh): passed"
    CASES = [
        ("all pass", 0, 0, 0, {}, False, [TESTS_PASSED, SANITIZE_PASSED]),
        ("failing tests, the sanitizer part still runs", 0, 8, 0, {}, True,
         ["tests (tools/build.sh, ctest, 3 at once): failed: ctest reported failing tests (see above)",
          SANITIZE_PASSED]),
        ("a build that stops, the sanitizer part still runs", 1, 0, 0, {}, True,
         ["tests (tools/build.sh, ctest, 3 at once): failed: the build stopped (see above)", SANITIZE_PASSED]),
        ("a failing sanitizer part", 0, 0, 1, {}, True,
         [TESTS_PASSED, "sanitizer part (tools/sanitize.sh): failed (see above)"]),
        ("the sanitizer part skipped", 0, 0, 1, {"PSX_SKIP_SANITIZE": "1"}, False,
         [TESTS_PASSED, "sanitizer part (tools/sanitize.sh): skipped: PSX_SKIP_SANITIZE=1"]),
    ]

    def test_both_parts_run_and_each_gets_a_line(self):
        for name, build, ctest, sanitize, env, fails, lines in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                t = Tree(d)
                t.stand_in_parts(build, sanitize, ctest)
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
    # The same after output that ends mid-line, as apt-get's "Reading package lists..." does.
    INTERRUPT_MID_LINE = '#!/bin/sh\necho "${0##*/} $*" >> "%s"\nprintf "Reading package lists..."\nkill -INT 0\nexit 0\n'

    # name, the environment, the program that interrupts (or None), the programs run, the two lines
    JOBS_REFUSED = ["tests: not run: PSX_JOBS is not a whole number of processors (see above)",
                    "sanitizer part: not run: PSX_JOBS is not a whole number of processors"]
    STOPS = [
        ("PSX_JOBS is no number", {"PSX_JOBS": "abc"}, None, [], JOBS_REFUSED),
        ("PSX_JOBS is none", {"PSX_JOBS": "0"}, None, [], JOBS_REFUSED),
        ("Ctrl+C in the package install", {"PSX_JOBS": "3"}, "install_deps.sh", ["install_deps.sh"],
         stopped_in_install("SIGINT")),
        ("Ctrl+C in the package install, mid-line", {"PSX_JOBS": "3"}, "install_deps.sh mid-line",
         ["install_deps.sh"], stopped_in_install("SIGINT")),
    ]

    def test_whatever_stops_the_run_both_lines_end_it(self):
        for name, env, interrupter, ran, lines in self.STOPS:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                t = Tree(d)
                t.stand_in_parts()
                if interrupter:
                    program, _, how = interrupter.partition(" ")
                    where = t.bin if program == "ctest" else os.path.join(t.root, "tools")
                    write(os.path.join(where, program),
                          (self.INTERRUPT_MID_LINE if how else self.INTERRUPT) % t.log)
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

    # Stand-ins that outlive the stop. One ignores every stop signal (as do the programs it starts);
    # the other is a server that starts over on SIGHUP, as Xvfb does, and ends on SIGTERM.
    STUBBORN = ('#!/bin/bash\ntrap "" INT TERM HUP\necho "${0##*/} $*" >> "%s"\n'
                'while :; do sleep 1; done\n')
    # The run is stopped once the server has set its traps and logged the call.
    HUP_SURVIVOR = ('#!/bin/bash\n(trap \'echo "Xvfb starts over" >> "%s"\' HUP\n'
                    ' trap \'echo "Xvfb ended by SIGTERM" >> "%s"; exit 0\' TERM\n'
                    ' echo "${0##*/} $*" >> "%s"\n'
                    ' while :; do sleep 1 & wait $!; done) &\n'
                    'sleep 600\n')

    # name, the ctest stand-in, the signal, sent to the group or to test.sh alone, the two lines
    SIGNALS = [
        ("Ctrl+C in the tests", LONG, signal.SIGINT, "group", stopped_in_tests("SIGINT")),
        ("kill PID in the tests", LONG, signal.SIGTERM, "pid", stopped_in_tests("SIGTERM")),
        ("SIGHUP to test.sh in the tests", LONG, signal.SIGHUP, "pid", stopped_in_tests("SIGHUP")),
        ("Ctrl+C in the sanitizer part", None, signal.SIGINT, "group", stopped_in_sanitizer("SIGINT")),
        ("the terminal closes in the sanitizer part", None, signal.SIGHUP, "group", stopped_in_sanitizer("SIGHUP")),
        ("kill PID in the sanitizer part", None, signal.SIGTERM, "pid", stopped_in_sanitizer("SIGTERM")),
        ("SIGHUP to test.sh in the sanitizer part", None, signal.SIGHUP, "pid", stopped_in_sanitizer("SIGHUP")),
        ("Ctrl+C in the tests, a program ignores it", STUBBORN, signal.SIGINT, "group", stopped_in_tests("SIGINT")),
        ("the terminal closes in the tests, a server starts over", HUP_SURVIVOR, signal.SIGHUP, "group",
         stopped_in_tests("SIGHUP")),
    ]

    def test_a_stop_ends_every_program_of_the_run(self):
        """The real build.sh and sanitize.sh over stand-ins for cmake, ctest and the sanitizer's
        test program; one of them runs until the stop comes (ctest, or with None the sanitizer's)."""
        for name, ctest, sig, to, lines in self.SIGNALS:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                t = Jobs.tree_with_builds(d)
                if ctest is None:
                    long_program = "test_sanitize"
                    write(os.path.join(t.root, "build-sanitize", "tests", "test_sanitize"), self.LONG % (t.log, t.log))
                else:
                    long_program = "ctest"
                    write(os.path.join(t.bin, "ctest"), ctest.replace("%s", t.log))
                e = t.env(PSX_JOBS="3", PSX_RUN_MARK=d)
                rc, out, left = run_and_stop(self, ["bash", os.path.join(t.root, "tools", "test.sh")], e, t.log,
                                             long_program + " ", sig, to)
                self.assertIsNotNone(rc, "test.sh was still running a minute after %s\n%s" % (sig.name, out))
                self.assertEqual(rc, 128 + sig, out)
                self.assertEqual(out.splitlines()[-2:], lines, out)
                self.assertEqual(left, [], "processes of the run still alive after it ended\n" + out)
                self.assertNotIn(long_program + " ran on", read(t.log), out)
                if ctest is self.HUP_SURVIVOR:
                    self.assertIn("Xvfb ended by SIGTERM", read(t.log), out)

    # name, the script stopped, apt-get's mode (Packages), the signal, sent to the group or to the
    # script alone
    INSTALL_STOPS = [
        ("Ctrl+C", "test.sh", "stop", signal.SIGINT, "group"),
        ("kill PID of test.sh", "test.sh", "stop", signal.SIGTERM, "pid"),
        ("SIGTERM to the group", "test.sh", "stop", signal.SIGTERM, "group"),
        ("the terminal closes", "test.sh", "stop", signal.SIGHUP, "group"),
        ("kill PID of test.sh, apt-get ends on any signal", "test.sh", "long", signal.SIGTERM, "pid"),
        ("kill PID of run.sh", "run.sh", "stop", signal.SIGTERM, "pid"),
        ("Ctrl+C in run.sh", "run.sh", "stop", signal.SIGINT, "group"),
    ]

    def test_a_stop_in_the_package_install_reaches_apt_get_as_an_interrupt(self):
        """The real install_deps.sh over stand-ins for apt-get and dpkg: whatever the stop, apt-get
        is sent SIGINT, on which it ends cleanly (SIGTERM or SIGHUP would end it in the middle of
        dpkg's work), the script ends with the stop's status, and what the install was to add is
        listed."""
        for name, script, mode, sig, to in self.INSTALL_STOPS:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                t = Tree(d)
                write(os.path.join(t.root, "tools", "install_deps.sh"),
                      read(os.path.join(SOURCE_DIR, "tools", "install_deps.sh")))
                t.stand_in(os.path.join(t.root, "tools", "build.sh"))
                pk = Packages(d, t.bin, t.log)
                pk.set_mode(mode)
                rc, out, left = run_and_stop(self, ["bash", os.path.join(t.root, "tools", script)],
                                             pk.env(PSX_JOBS="3", PSX_RUN_MARK=d), t.log, "apt-get unpacking", sig, to)
                self.assertIsNotNone(rc, "%s was still running a minute after %s\n%s" % (script, sig.name, out))
                self.assertEqual(rc, 128 + sig, out)
                self.assertEqual(left, [], "processes of the run still alive after it ended\n" + out)
                calls = read(t.log).splitlines()
                if mode == "stop":
                    self.assertIn("apt-get got SIGINT", calls, out)
                self.assertNotIn("apt-get ran on", calls, out)
                self.assertFalse([c for c in calls if c.startswith("build.sh")], out)
                self.assertIn("install_deps: the install was stopped by %s; the next tools/run.sh or tools/test.sh "
                              "finishes it" % sig.name, out.splitlines())
                if script == "test.sh":
                    self.assertEqual(out.splitlines()[-2:], stopped_in_install(sig.name), out)
                self.assertIn("libdep1", pk.recorded(), "planned, not yet unpacked")

    def test_missing_packages_run_neither_part(self):
        with tempfile.TemporaryDirectory() as d:
            t = Tree(d)
            t.stand_in(os.path.join(t.root, "tools", "install_deps.sh"), 1)
            t.stand_in_parts()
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
            # The processors this run may use (a run under taskset has fewer than the machine).
            n = len(os.sched_getaffinity(0))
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


class Packages:
    """Stand-ins for dpkg, dpkg-query and apt-get over a list of installed packages, one "ii NAME"
    (installed) or "iU NAME" (unpacked, not configured) a line. apt-get adds what it is asked for and
    a dependency, libdep1; its mode file says how the install goes: "normal"; "fail", ended after
    unpacking half of them; "stop", which leaves half unpacked with dpkg's journal and then waits,
    saying which signal ended it; "long", which unpacks half and then sleeps, ending on any signal;
    and, each saying which signals reached it, "deaf", which goes on through the interrupt and ends
    on SIGTERM; "deafer", which goes on through the interrupt and SIGTERM, so only SIGKILL ends it;
    "slow", whose dpkg run takes 6 s more to end after the interrupt, as one that sets up many
    packages does, and which then ends on it."""

    APT = r'''#!/bin/bash
echo "apt-get $*" >> "$LOG"
[ "$1" = install ] || exit 0
shift
sim=0 pkgs=()
for a in "$@"; do case "$a" in -s) sim=1 ;; -*) ;; *) pkgs+=("$a") ;; esac; done
if [ -n "$(ls "$DPKG_ADMINDIR/updates" 2>/dev/null)" ]; then
  echo "E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to correct the problem."
  exit 100
fi
declare -A have=()
while read -r _ p; do have[$p]=1; done < "$STATE"
new=()
for p in "${pkgs[@]}" libdep1; do [ -n "${have[$p]:-}" ] || new+=("$p"); done
if [ $sim = 1 ]; then
  printf 'Inst %s (1.0 Debian:12 [amd64])\n' "${new[@]}"
  echo "Inst xauth [1:1.0] (1:1.1 Debian:12 [amd64])"
  printf 'Conf %s (1.0 Debian:12 [amd64])\n' "${new[@]}"
  exit 0
fi
mode=$(cat "$MODE")
half=$(( (${#new[@]} + 1) / 2 )) i=0
for p in "${new[@]}"; do
  if [ "$mode" != normal ] && [ $i -eq $half ]; then
    case "$mode" in
      fail) exit 100 ;;
      long) echo "apt-get unpacking" >> "$LOG"; exec sleep 600 ;;
      stop)
        mkdir -p "$DPKG_ADMINDIR/updates" && echo > "$DPKG_ADMINDIR/updates/0001"
        sleep 600 & sleeper=$!
        for s in INT TERM HUP; do trap "echo 'apt-get got SIG$s' >> '$LOG'; kill \$sleeper; exit 100" $s; done
        echo "apt-get unpacking" >> "$LOG"
        wait $sleeper
        echo "apt-get ran on" >> "$LOG"
        exit 0 ;;
      deaf|deafer|slow)
        mkdir -p "$DPKG_ADMINDIR/updates" && echo > "$DPKG_ADMINDIR/updates/0001"
        interrupted=0
        trap "echo 'apt-get got SIGINT' >> '$LOG'; interrupted=1" INT
        if [ "$mode" = deafer ]; then
          trap "echo 'apt-get got SIGTERM' >> '$LOG'" TERM
        else
          trap "echo 'apt-get got SIGTERM' >> '$LOG'; exit 143" TERM
        fi
        echo "apt-get unpacking" >> "$LOG"
        # Short sleeps, so that nothing of it outlives it when it is killed.
        until [ "$mode" = slow ] && [ $interrupted = 1 ]; do sleep 0.1; done
        for i in $(seq 60); do sleep 0.1; done
        echo "apt-get ended on the interrupt once dpkg had ended" >> "$LOG"
        exit 100 ;;
    esac
  fi
  echo "iU $p" >> "$STATE"
  i=$((i + 1))
done
sed -i 's/^iU /ii /' "$STATE"
'''
    DPKG = r'''#!/bin/bash
echo "dpkg $*" >> "$LOG"
[ "$*" = "--configure -a" ] || exit 1
rm -f "$DPKG_ADMINDIR"/updates/*
# The unpacked packages lack what the stopped install had yet to add: they stay unpacked.
! grep -q "^iU " "$STATE"
'''
    DPKG_QUERY = r'''#!/bin/sh
if [ $# -ge 3 ]; then grep -qx "ii $3" "$STATE" && printf "install ok installed"; exit 0; fi
cat "$STATE"
'''
    SUDO = '#!/bin/bash\necho "sudo $*" >> "$LOG"\n[ "$1" = -v ] && exit 0\n[ "$1" = -n ] && shift\nexec "$@"\n'
    TOOLS = ("bash", "env", "grep", "sed", "cat", "tee", "rm", "ls", "mkdir", "mktemp", "perl", "sleep",
             "dirname", "basename", "setsid", "awk", "seq", "nproc")

    def __init__(self, d, bin_dir, log, before=("cmake", "xauth"), sudo=False):
        self.state = os.path.join(d, "dpkg-status")
        self.admin = os.path.join(d, "dpkg")
        self.record = os.path.join(d, "var", "psx-runtime-packages.log")
        self.mode = os.path.join(d, "apt-mode")
        self.bin, self.log = bin_dir, log
        open(log, "a").close()
        os.makedirs(os.path.dirname(self.record), exist_ok=True)
        os.makedirs(self.admin, exist_ok=True)
        os.makedirs(bin_dir, exist_ok=True)
        with open(self.state, "w") as f:
            f.write("".join("ii %s\n" % p for p in before))
        self.set_mode("normal")
        write(os.path.join(bin_dir, "apt-get"), self.APT)
        write(os.path.join(bin_dir, "dpkg"), self.DPKG)
        write(os.path.join(bin_dir, "dpkg-query"), self.DPKG_QUERY)
        write(os.path.join(bin_dir, "id"), '#!/bin/sh\necho "${STANDIN_UID:-0}"\n')
        if sudo:
            write(os.path.join(bin_dir, "sudo"), self.SUDO)
        # Only these programs are on PATH: no sudo unless asked for.
        for tool in self.TOOLS:
            if not os.path.exists(os.path.join(bin_dir, tool)):
                os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))

    @staticmethod
    def in_folder(d, **kwargs):
        """The stand-ins in d/bin, their calls logged in d/calls.log."""
        return Packages(d, os.path.join(d, "bin"), os.path.join(d, "calls.log"), **kwargs)

    def set_mode(self, mode):
        write(self.mode, mode, executable=False)

    def env(self, **extra):
        e = {"PATH": self.bin, "PSX_PACKAGES_RECORD": self.record, "DPKG_ADMINDIR": self.admin,
             "STATE": self.state, "MODE": self.mode, "LOG": self.log}
        e.update(extra)
        return e

    def installed(self):
        return [line.split()[1] for line in read(self.state).splitlines()]

    def recorded(self):
        return read(self.record).splitlines() if os.path.exists(self.record) else []

    def install(self, script=None, **extra):
        p = subprocess.run(["bash", script or os.path.join(SOURCE_DIR, "tools", "install_deps.sh")],
                           env=self.env(**extra), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=120)
        return p.returncode, p.stdout


class SanitizeSh(unittest.TestCase):
    # The sanitizer's test program starts a program of its own and waits for it: a stop must reach
    # both. In the first it waits in the background (and so ignores SIGINT, as such programs do).
    CHILD_IN_BACKGROUND = ('#!/bin/sh\nsleep 600 &\necho "${0##*/} $*" >> "%s"\nwait\n'
                           'echo "${0##*/} ran on" >> "%s"\n')
    CHILD_IN_FOREGROUND = ('#!/bin/sh\necho "${0##*/} $*" >> "%s"\nsleep 600\n'
                           'echo "${0##*/} ran on" >> "%s"\n')
    # A program that misses the stop: it was starting (between its fork and its exec) as the signal
    # came, which its parent's handler took. Only a later signal reaches it.
    CHILD_MISSES_THE_FIRST = ('#!/usr/bin/env python3\nimport signal, sys, time\n'
                              'def missed(sig, frame):\n    signal.signal(sig, signal.SIG_DFL)\n'
                              'for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):\n    signal.signal(s, missed)\n'
                              'open("%s", "a").write("test_sanitize " + " ".join(sys.argv[1:]) + "\\n")\n'
                              'time.sleep(600)\nopen("%s", "a").write("test_sanitize ran on\\n")\n')
    # name, the test program, the signal, sent to the group (Ctrl+C at the terminal where
    # sanitize.sh runs) or to sanitize.sh alone (kill PID)
    STOPS = [
        ("kill PID", CHILD_IN_BACKGROUND, signal.SIGTERM, "pid"),
        ("SIGHUP to sanitize.sh", CHILD_IN_BACKGROUND, signal.SIGHUP, "pid"),
        ("Ctrl+C", CHILD_IN_FOREGROUND, signal.SIGINT, "group"),
        ("the terminal closes", CHILD_IN_FOREGROUND, signal.SIGHUP, "group"),
        ("Ctrl+C missed by a program as it started", CHILD_MISSES_THE_FIRST, signal.SIGINT, "group"),
        ("kill PID missed by a program as it started", CHILD_MISSES_THE_FIRST, signal.SIGTERM, "pid"),
    ]

    def stop_sanitize(self, d, program, sig, to):
        """sanitize.sh run by hand over the test program `program` (its text, the log's path for
        each %s) as a shell's job (a process group of its own), and stopped by sig sent to the group
        or to sanitize.sh alone once the program runs: it ends with the signal and leaves nothing of
        the run. Its output and the log."""
        t = Jobs.tree_with_builds(d)
        write(os.path.join(t.root, "build-sanitize", "tests", "test_sanitize"), program % (t.log, t.log))
        rc, out, left = run_and_stop(self, ["bash", os.path.join(t.root, "tools", "sanitize.sh")],
                                     t.env(PSX_JOBS="3", PSX_RUN_MARK=d), t.log, "test_sanitize ", sig, to)
        self.assertIsNotNone(rc, "sanitize.sh was still running a minute after %s\n%s" % (sig.name, out))
        self.assertEqual(rc, -sig, out)
        self.assertEqual(left, [], "processes of the run still alive after it ended\n" + out)
        return out, read(t.log)

    def test_a_stop_ends_the_test_program_and_what_it_started(self):
        """sanitize.sh run by hand, as a shell's job (a process group of its own)."""
        for name, program, sig, to in self.STOPS:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                out, log = self.stop_sanitize(d, program, sig, to)
                self.assertNotIn("test_sanitize ran on", log, out)

    # A test program that starts a program of its own; each of the two writes down the stop signal
    # that reaches it. The last resort, SIGKILL, leaves no line.
    RECORDS_THE_STOP = ('#!/usr/bin/env python3\nimport os, signal, subprocess, sys, time\n'
                        'who = "its child" if sys.argv[1:] == ["child"] else "test_sanitize"\n'
                        'def note(text):\n    with open("%s", "a") as f:\n        f.write(text + "\\n")\n'
                        'def got(sig, frame):\n    note("%%s got %%s" %% (who, signal.Signals(sig).name))\n'
                        '    os._exit(1)\n'
                        'for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):\n    signal.signal(s, got)\n'
                        'if who == "its child":\n    note("its child is ready")\nelse:\n'
                        '    subprocess.Popen([sys.argv[0], "child"])\n'
                        '    while "its child is ready" not in open("%s").read():\n        time.sleep(0.05)\n'
                        '    note("test_sanitize " + " ".join(sys.argv[1:]))\n'
                        'time.sleep(600)\nnote(who + " ran on")\n')

    def test_the_stop_itself_reaches_the_test_program_and_what_it_started(self):
        """Not only the last resort (SIGKILL to what is left after 3 s): the stop's own signal reaches
        the test program and the program it started, whether it was sent to the process group or to
        sanitize.sh alone, so that each can end in order."""
        for name, _, sig, to in self.STOPS[:4]:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                out, log = self.stop_sanitize(d, self.RECORDS_THE_STOP, sig, to)
                calls = log.splitlines()
                for who in ("test_sanitize", "its child"):
                    self.assertIn("%s got %s" % (who, sig.name), calls, out)


class InstallDeps(unittest.TestCase):
    def test_it_lists_every_package_an_install_added_and_no_other(self):
        """The install adds the missing packages and a dependency of theirs; the list names exactly
        those, not the package on the machine before that apt-get upgrades on the way."""
        with tempfile.TemporaryDirectory() as d:
            pk = Packages.in_folder(d)
            rc, out = pk.install()
            self.assertEqual(rc, 0, out)
            added = pk.recorded()
            self.assertIn("build-essential", added)
            self.assertIn("libdep1", added)
            self.assertNotIn("cmake", added, "it was there before")
            self.assertNotIn("xauth", added, "it was there before")
            self.assertEqual(sorted(added), sorted(pk.installed()[2:]))
            self.assertIn("install_deps: the packages it added are listed in " + pk.record, out)
            # Nothing missing: nothing installed, nothing added to the list.
            rc, out = pk.install()
            self.assertEqual(rc, 0, out)
            self.assertEqual(pk.recorded(), added)
            self.assertNotIn("apt-get", out)

    def test_an_install_that_stops_half_way_is_listed_whole_and_the_next_run_finishes_it(self):
        """apt-get ends with packages unpacked and not configured, once with dpkg's journal left (dpkg
        was interrupted): the list holds every package the install was to add, and the next run
        finishes dpkg's work and the install."""
        for mode, journal in (("fail", False), ("stop", True)):
            with self.subTest(mode), tempfile.TemporaryDirectory() as d:
                pk = Packages.in_folder(d)
                log = pk.log
                pk.set_mode(mode)
                if mode == "stop":
                    p = start_as_a_job(["bash", os.path.join(SOURCE_DIR, "tools", "install_deps.sh")], pk.env())
                    try:
                        wait_for_line(self, p, log, "apt-get unpacking")
                        os.kill(p.pid, signal.SIGTERM)
                        out, _ = p.communicate(timeout=60)  # bounds a hang only
                    finally:
                        end_process_group(p)
                    self.assertEqual(p.returncode, 128 + signal.SIGTERM, out)
                    self.assertIn("apt-get got SIGINT", read(log), out)
                else:
                    rc, out = pk.install()
                    self.assertNotEqual(rc, 0, out)
                unpacked = [line.split()[1] for line in read(pk.state).splitlines() if line.startswith("iU ")]
                self.assertTrue(unpacked, read(pk.state))
                for p in unpacked:
                    self.assertIn(p, pk.recorded(), out)
                self.assertIn("libdep1", pk.recorded(), "planned, not yet unpacked")
                self.assertEqual(os.path.exists(os.path.join(pk.admin, "updates", "0001")), journal)

                pk.set_mode("normal")
                open(log, "w").close()
                rc, out = pk.install()
                self.assertEqual(rc, 0, out)
                calls = read(log).splitlines()
                self.assertEqual("dpkg --configure -a" in calls, journal, calls)
                installs = [c for c in calls if c.startswith("apt-get install -y")]
                self.assertEqual(len(installs), 1, calls)
                self.assertIn("--fix-broken", installs[0], "the unpacked packages lack what they depend on")
                self.assertEqual(sorted(set(pk.recorded())), sorted(pk.installed()[2:]))
                self.assertNotIn("iU ", read(pk.state))

    # name, apt-get's mode, the seconds apt-get is given to end on the interrupt (None: the script's
    # own), what apt-get heard, what it did not, and what the script says of it
    SLOW_STOPS = [
        ("apt-get goes on through the interrupt: SIGTERM ends it", "deaf", "1",
         ["apt-get got SIGINT", "apt-get got SIGTERM"], [],
         " (apt-get had not ended 1 s after the interrupt and was ended)"),
        ("apt-get goes on through SIGTERM too: SIGKILL ends it", "deafer", "1",
         ["apt-get got SIGINT", "apt-get got SIGTERM"], [],
         " (apt-get had not ended 1 s after the interrupt and was ended)"),
        ("the dpkg run under way ends 6 s after the interrupt, within the 20 s apt-get is given", "slow", None,
         ["apt-get got SIGINT", "apt-get ended on the interrupt once dpkg had ended"], ["apt-get got SIGTERM"], ""),
    ]

    def test_an_apt_get_that_does_not_end_on_the_interrupt_is_ended_after_its_time(self):
        """A stop reaches apt-get as the interrupt first; one still running when its time is up is
        sent SIGTERM, and SIGKILL 5 s later; nothing of the install is left once the script has
        ended. One that ends on the interrupt within its time is let end so, never cut off in the
        middle of dpkg's work."""
        for name, mode, wait, heard, not_heard, how in self.SLOW_STOPS:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                pk = Packages.in_folder(d)
                log = pk.log
                pk.set_mode(mode)
                extra = {"PSX_RUN_MARK": d}
                if wait is not None:
                    extra["PSX_APT_STOP_WAIT"] = wait
                rc, out, left = run_and_stop(self, ["bash", os.path.join(SOURCE_DIR, "tools", "install_deps.sh")],
                                             pk.env(**extra), log, "apt-get unpacking", signal.SIGTERM, "pid")
                self.assertIsNotNone(rc, "install_deps.sh was still running a minute after SIGTERM\n" + out)
                self.assertEqual(rc, 128 + signal.SIGTERM, out)
                self.assertEqual(left, [], "processes of the install still alive after it ended\n" + out)
                calls = read(log).splitlines()
                for line in heard:
                    self.assertIn(line, calls, out)
                for line in not_heard:
                    self.assertNotIn(line, calls, out)
                self.assertIn("install_deps: the install was stopped by SIGTERM%s; the next tools/run.sh or "
                              "tools/test.sh finishes it" % how, out.splitlines())

    def test_without_root_or_sudo_the_line_it_prints_installs_and_lists(self):
        """The line is for root to run: run as root, it installs and lists what it added."""
        with tempfile.TemporaryDirectory() as d:
            pk = Packages.in_folder(d)
            log = pk.log
            tools = os.path.join(d, "clone dir", "tools")
            script = os.path.join(tools, "install_deps.sh")
            write(script, read(os.path.join(SOURCE_DIR, "tools", "install_deps.sh")))
            rc, out = pk.install(script, STANDIN_UID="1000")
            self.assertNotEqual(rc, 0)
            self.assertEqual(read(log), "", "nothing was installed")
            self.assertIn("install_deps: these Debian packages are missing: build-essential ninja-build", out)
            self.assertIn("sudo is not installed", out)
            su = [line.strip() for line in out.splitlines() if line.strip().startswith("su -c ")]
            self.assertEqual(len(su), 1, out)
            argv = shlex.split(su[0])
            self.assertEqual(argv[:2], ["su", "-c"], su)
            # root runs it, in any folder
            p = subprocess.run(["bash", "-c", argv[2]], env=pk.env(STANDIN_UID="0"), cwd="/",
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stdout)
            self.assertIn("build-essential", pk.installed())
            self.assertEqual(sorted(pk.recorded()), sorted(pk.installed()[2:]), p.stdout)

    def test_with_sudo_it_installs_through_sudo(self):
        """The password is asked for once, on the terminal (sudo -v); what runs as root after it
        does not ask again (-n)."""
        with tempfile.TemporaryDirectory() as d:
            pk = Packages.in_folder(d, sudo=True)
            log = pk.log
            rc, out = pk.install(STANDIN_UID="1000")
            self.assertEqual(rc, 0, out)
            calls = read(log).splitlines()
            self.assertEqual(calls[0], "sudo -v", calls)
            self.assertIn("sudo -n apt-get update -q", calls)
            self.assertTrue([c for c in calls if c.startswith("sudo -n apt-get install -y -q --no-install-recommends build-essential")], calls)
            self.assertIn("sudo -n tee -a " + pk.record, calls)
            self.assertIn("build-essential", pk.recorded())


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
                self.assertEqual(calls, ["install_deps.sh  [level=]", "build.sh psx-runtime-demo [level=]",
                                         " ".join(["psx-runtime-demo"] + [a.replace("DEMO", demo) for a in want])
                                         + " [level=]"])


if __name__ == "__main__":
    unittest.main()
