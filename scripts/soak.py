#!/usr/bin/env python3
"""The soak: the e2e tests run again and again on two cores that busy processes also load.

Each run is one pass of `ctest --preset linux -L e2e` pinned to the cores, beside busy processes pinned
to the same cores, which the soak ends however it ends, with whatever an interrupted test left running. A
failure is counted, never run again. At the end every e2e test is listed with its failures out of the runs,
and the soak fails if any test failed once. Each run keeps its ctest output, CTest's log and the failed
tests' artifacts in build/linux/soak/run-K/, so that a failure can be read afterwards; the folder is emptied
when a soak starts.

Every option takes its default from the environment (`make soak SOAK_RUNS=3 ...`):
  SOAK_RUNS=10     --runs       the number of passes
  SOAK_CPUS=0,1    --cpus       the cores the tests and the load are pinned to
  SOAK_BUSY=2      --busy       the number of busy processes beside the tests
  SOAK_FILTER=     --filter     more ctest arguments, e.g. "-R desktop" or "-E '^wine\\.'"
  SOAK_BUILD=1     --no-build   whether to install the dependencies and build first, as `make test` does
"""

import argparse
import ctypes
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PRESET = "linux"
BUILD = ROOT / "build" / PRESET
SOAK = BUILD / "soak"
LABEL = "e2e"
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36

# What one busy process runs: pure arithmetic until its parent is gone, so that even a soak killed
# outright leaves no load behind (its parent then changes within a fraction of a second).
BUSY_LOOP = """
import os, sys
parent = int(sys.argv[1])
while os.getppid() == parent:
    for _ in range(200000):
        pass
"""


class Stop(Exception):
    """A signal asked the soak to end."""

    def __init__(self, number):
        super().__init__(signal.Signals(number).name)
        self.number = number


def cpu_list(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.strip().partition("-")
        if not first.isdigit() or (last and not last.isdigit()):
            raise argparse.ArgumentTypeError(f"not a list of cores: {text!r}")
        cpus.update(range(int(first), int(last or first) + 1))
    usable = os.sched_getaffinity(0)
    if not cpus <= usable:
        raise argparse.ArgumentTypeError(f"cores {sorted(cpus - usable)} are not this process's to use "
                                         f"(it may use {sorted(usable)})")
    return sorted(cpus)


def count(text):
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must not be negative")
    return value


def parse_arguments():
    env = os.environ.get
    parser = argparse.ArgumentParser(
        prog="scripts/soak.py", description=__doc__.split("\n\n")[0],
        epilog="Exit status: 0 when every test passed in every run, 1 when any failed, 2 on a bad option or a "
               "failed build or no tests to run, 128 + the signal's number when interrupted. Example: "
               "SOAK_RUNS=3 SOAK_CPUS=12,13 SOAK_FILTER='-R desktop_awesome' make soak",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=count, default=env("SOAK_RUNS", "10"),
                        help="how many ctest passes (SOAK_RUNS, default 10)")
    parser.add_argument("--cpus", type=cpu_list, default=env("SOAK_CPUS", "0,1"),
                        help="the cores to pin the tests and the load to, as taskset takes them "
                             "(SOAK_CPUS, default 0,1)")
    parser.add_argument("--busy", type=count, default=env("SOAK_BUSY", "2"),
                        help="how many busy processes load those cores (SOAK_BUSY, default 2)")
    parser.add_argument("--filter", default=env("SOAK_FILTER", ""),
                        help="more ctest arguments, split as the shell would, e.g. \"-R desktop\" or \"-E wine\" "
                             "(SOAK_FILTER, default none)")
    parser.add_argument("--no-build", dest="build", action="store_false",
                        default=env("SOAK_BUILD", "1") not in ("0", "no", "false", ""),
                        help="run the tests of the present build/linux without installing the dependencies, "
                             "configuring and building first (SOAK_BUILD=0)")
    args = parser.parse_args()
    try:
        args.filter = shlex.split(args.filter)
    except ValueError as error:
        parser.error(f"--filter: {error}")
    if args.runs == 0:
        parser.error("--runs must be at least 1")
    return args


def give_up(message):
    print(message, file=sys.stderr)
    sys.exit(2)


def build():
    for step in (["scripts/install-deps.sh", "all"], ["cmake", "--preset", PRESET],
                 ["cmake", "--build", "--preset", PRESET]):
        print("+ " + shlex.join(step), flush=True)
        if subprocess.run(step, cwd=ROOT).returncode != 0:
            sys.exit(2)


def listed_tests(ctest_filter):
    """Every test the runs take, with its artifacts folder where its command names one."""
    listing = subprocess.run(["ctest", "--preset", PRESET, "-L", LABEL, *ctest_filter, "--show-only=json-v1"],
                             cwd=ROOT, capture_output=True, text=True)
    if listing.returncode != 0:
        give_up(f"soak: ctest could not list the tests:\n{listing.stderr}")
    tests = {}
    for test in json.loads(listing.stdout)["tests"]:
        command = test.get("command") or []
        folder = None
        if "--artifacts" in command[:-1]:
            folder = Path(command[command.index("--artifacts") + 1])
        tests[test["name"]] = folder
    if not tests:
        give_up(f"soak: no test has the label {LABEL} with the filter {shlex.join(ctest_filter)!r}")
    return tests


def own_entries(name, folder):
    """The entries of a test's artifacts folder that are its own: the desktops' rows share one folder
    (a subfolder each) and so do the Wine cases (files named after the case)."""
    entries = list(folder.iterdir())
    if name.startswith("e2e_desktop_"):
        return [entry for entry in entries if entry.name == name.removeprefix("e2e_desktop_")]
    if name.startswith("wine."):
        return [entry for entry in entries if entry.name.startswith(name.removeprefix("wine.") + "-")]
    return entries


def keep_artifacts(name, folder, since, into):
    """Copies what the test left in its artifacts folder during this run (a passing case removes its own)."""
    if folder is None or not folder.is_dir():
        return 0
    kept = 0
    for entry in own_entries(name, folder):
        files = [entry] if entry.is_file() else [path for path in entry.rglob("*") if path.is_file()]
        for path in files:
            try:
                if path.stat().st_mtime < since:
                    continue
                target = into / path.relative_to(folder)
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(path, target)
                kept += 1
            except OSError:
                # A file that went away while being copied was not the failure's.
                pass
    return kept


def read_junit(path):
    """{test: "passed" | "failed" | "skipped"} from ctest's JUnit file. A test that asks to be skipped
    (SKIP_RETURN_CODE: a desktop whose manager is not installed) and a disabled one are skipped; a timeout,
    a crash and a test not run because its fixture failed are failures."""
    results = {}
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        status, skipped = case.get("status"), case.find("skipped")
        if status == "run" and case.find("failure") is None:
            result = "passed"
        elif status == "disabled" or (status == "notrun" and skipped is not None
                                      and skipped.get("message", "").startswith("SKIP_")):
            result = "skipped"
        else:
            result = "failed"
        results[case.get("name")] = result
    return results


def pin(cpus):
    return lambda: os.sched_setaffinity(0, cpus)


def pin_and_follow(cpus):
    """As pin, and the child is interrupted as by a Ctrl-C if the soak itself is killed outright."""
    def prepare():
        os.sched_setaffinity(0, cpus)
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGINT)
    return prepare


def left_behind(known):
    """Our children that we did not start: what the tests left running or unreaped, handed to us as their
    subreaper when their parents ended. {pid: (name, state)}."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in known:
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        name, fields = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == os.getpid():
            found[int(entry)] = (name, fields[0])
    return found


def end_left_behind(known, grace):
    """Reaps what the tests left; waits grace seconds for the living to end by themselves (an interrupted
    test cleans up after itself), then terminates them, then kills them. Returns the names of those that
    had to be ended."""
    ended, deadline, sig = set(), time.monotonic() + grace, None
    while True:
        left = left_behind(known)
        for pid, (_, state) in left.items():
            if state == "Z":
                try:
                    os.waitpid(pid, 0)
                except ChildProcessError:
                    pass
        alive = {pid: name for pid, (name, state) in left.items() if state != "Z"}
        if not alive:
            return sorted(ended)
        if time.monotonic() >= deadline:
            sig = signal.SIGKILL if sig == signal.SIGTERM else signal.SIGTERM
            for pid, name in alive.items():
                try:
                    os.kill(pid, sig)
                    ended.add(f"{name} ({pid})")
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 10
        time.sleep(0.1)


def start_busy(number, cpus, busy):
    """Adds each to busy as it starts, so that an interrupt meanwhile still ends those already started."""
    for _ in range(number):
        busy.append(subprocess.Popen([sys.executable, "-c", BUSY_LOOP, str(os.getpid())], preexec_fn=pin(cpus),
                                     stdin=subprocess.DEVNULL, start_new_session=True))


def stop_busy(busy):
    for process in busy:
        if process.poll() is None:
            process.kill()
    for process in busy:
        process.wait()


def run_ctest(command, cpus, log, known):
    """One pass, its output shown and kept; on a signal ctest and its tests are interrupted as a Ctrl-C would,
    and killed if they do not end within a minute."""
    ctest = subprocess.Popen(command, cwd=ROOT, preexec_fn=pin_and_follow(cpus), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, process_group=0)
    known.add(ctest.pid)
    try:
        for line in ctest.stdout:
            log.write(line)
            sys.stdout.buffer.write(line)
            sys.stdout.flush()
        return ctest.wait()
    except BaseException:
        interrupt(ctest)
        raise


def interrupt(ctest):
    """Interrupts ctest's process group as a Ctrl-C would, so that every test cleans up after itself; kills
    it after a minute, or at once on a second interrupt."""
    try:
        os.killpg(ctest.pid, signal.SIGINT)
        ctest.wait(timeout=60)
    except ProcessLookupError:
        ctest.wait()
    except BaseException:
        try:
            os.killpg(ctest.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        ctest.wait()


def duration(seconds):
    minutes, seconds = divmod(round(seconds), 60)
    return f"{minutes}m{seconds:02d}s"


def summary(tests, runs, times, args):
    width = max(len(name) for name in tests)
    lines = [f"soak: {len(runs)} run(s) of {len(tests)} e2e tests on cores "
             f"{','.join(map(str, args.cpus))} beside {args.busy} busy process(es)"
             + (f", ctest {shlex.join(args.filter)}" if args.filter else "")]
    total = 0
    for name in sorted(tests):
        failures = [k for k, results in enumerate(runs, 1) if results.get(name) == "failed"]
        skips = sum(1 for results in runs if results.get(name) == "skipped")
        total += len(failures)
        line = f"{'FAIL' if failures else '    '} {name:<{width}}  {len(failures)}/{len(runs)}"
        if failures:
            line += "  (run " + ", ".join(map(str, failures)) + ")"
        if skips:
            line += f"  skipped {skips}"
        lines.append(line)
    lines.append(f"total: {total} failure(s) in {len(runs) * len(tests)} test runs; "
                 f"{sum(1 for results in runs if 'failed' in results.values())} of {len(runs)} run(s) failed")
    if times:
        lines.append(f"one pass took {duration(min(times))} to {duration(max(times))}, "
                     f"{duration(sum(times) / len(times))} on average")
    return "\n".join(lines) + "\n", total


def raise_stop(number, _frame):
    raise Stop(number)


def main():
    args = parse_arguments()
    os.chdir(ROOT)
    if args.build:
        build()
    elif not (BUILD / "CTestTestfile.cmake").exists():
        give_up(f"soak: {BUILD} holds no build; run without --no-build")
    tests = listed_tests(args.filter)

    shutil.rmtree(SOAK, ignore_errors=True)
    SOAK.mkdir(parents=True)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, raise_stop)
    # ctest ends at once on an interrupt, and a test cut off from it may not end all it started (its own X
    # server, a manager's session): whatever is orphaned comes to us, to be ended after each run.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1)
    known = set()
    busy, runs, times, status = [], [], [], 0
    try:
        start_busy(args.busy, args.cpus, busy)
        known.update(process.pid for process in busy)
        for k in range(1, args.runs + 1):
            folder = SOAK / f"run-{k}"
            folder.mkdir()
            junit = folder / "junit.xml"
            command = ["ctest", "--preset", PRESET, "-L", LABEL, *args.filter, "--output-junit", str(junit)]
            print(f"soak: run {k} of {args.runs}: {shlex.join(command)}", flush=True)
            started = time.time()
            with open(folder / "ctest.log", "wb") as log:
                code = run_ctest(command, args.cpus, log, known)
            times.append(time.time() - started)
            left = end_left_behind(known, grace=0)
            if left:
                print(f"soak: run {k} left running, now ended: {', '.join(left)}")
            try:
                results = read_junit(junit)
            except (OSError, ElementTree.ParseError) as error:
                print(f"soak: no results from this run's {junit.name}: {error}")
                results = {}
            # A listed test that this pass did not report ran to no verdict: that counts against it too.
            for name in tests:
                results.setdefault(name, "failed")
            runs.append(results)
            failed = sorted(name for name, result in results.items() if result == "failed")
            last_log = BUILD / "Testing" / "Temporary" / "LastTest.log"
            if last_log.exists():
                shutil.copy2(last_log, folder / "LastTest.log")
            for name in failed:
                keep_artifacts(name, tests.get(name), started, folder / "artifacts" / name)
            if code != 0 and not failed:
                print(f"soak: ctest ended with status {code} but no test failed; see {folder / 'ctest.log'}")
                status = 1
            print(f"soak: run {k} of {args.runs} took {duration(times[-1])}: "
                  + (f"{len(failed)} failed: {', '.join(failed)}" if failed else "every test passed"), flush=True)
    except (KeyboardInterrupt, Stop) as stop:
        status = 128 + (stop.number if isinstance(stop, Stop) else signal.SIGINT)
        print(f"\nsoak: interrupted during run {len(runs) + 1}"
              + ("; the runs that ended:" if runs else ", before any run ended"), flush=True)
    finally:
        # The load ends whatever happened; a signal now would only leave it behind.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        stop_busy(busy)
        left = end_left_behind(known, grace=10)
        if left:
            print(f"soak: ended what the interrupted tests left running: {', '.join(left)}", flush=True)
    if runs:
        text, total = summary(tests, runs, times, args)
        (SOAK / "summary.txt").write_text(text)
        print("\n" + text + f"logs in {SOAK}/run-K/", end="\n", flush=True)
        if total and not status:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
