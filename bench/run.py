#!/usr/bin/env python3
"""Measures Quenlow against the benchmark floor on a private Xvfb and prints one table.

Usage: bench/run.py [--program PATH | --self-check] [--before PATH] [--floor PATH]
                    [--wine PATH/Quenlow.exe [--wine-floor EXE]] [--runs N] [--idle SECONDS] [--json FILE]

It builds the floor and the probe (bench/probe/bench_probe.cpp) in the program's CMake tree when it has them, else
into build/bench, unless --floor and --probe name them; starts Xvfb (1920 x 1080 x 24, 96 dpi, no window
manager) on a free display through tests/support's quenlow_testkit, and runs the program and the floor
alternately, each run a timing pass, a flicker pass and a pass with a click during the opening under the probe.
With --before, an earlier build of the program takes its turns too, beside the program and the floor. With --wine,
Quenlow.exe and the Win32 floor (bench/floor/floor_win32.cpp) take their turns under Wine in the same run. The
figures are medians over the runs; docs/performance.md says what each one means.
"""

import argparse
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The tests' and benchmarks' shared kit, found from this file's place in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from quenlow_testkit import FIGURES, ServerFailed, XServer  # noqa: E402

PICTURE = os.path.join(ROOT, "resources", "background.jpg")
SCREEN = (1920, 1080)
STEPS = FIGURES["ticks"]
TICK_MS = float(FIGURES["tick_ms"])


def die(message):
    print(f"bench/run.py: {message}", file=sys.stderr)
    sys.exit(1)


def build(tree, targets):
    cmd = ["cmake", "--build", tree, "--target", *targets, "-j", str(os.cpu_count() or 2)]
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        print(done.stdout, file=sys.stderr)
        die("building the floor and the probe failed")


def build_tools(program):
    """The floor and the probe, built with the flags the program was built with where that can be had.

    When the program lies in a CMake tree of this project that has the benchmarks (build/linux after
    `make bench`), both are built in that tree; otherwise in Release mode into build/bench through a
    throw-away top-level project that takes the project's warning and hardening flags."""
    tree = os.path.dirname(os.path.dirname(os.path.abspath(program)))
    if os.path.isfile(os.path.join(tree, "CMakeCache.txt")) and os.path.isdir(os.path.join(tree, "bench")):
        build(tree, ["quenlow_floor", "quenlow_bench_probe"])
        return os.path.join(tree, "bench", "quenlow_floor"), os.path.join(tree, "bench", "quenlow_bench_probe")
    build_dir = os.path.join(ROOT, "build", "bench")
    wrapper = os.path.join(build_dir, "wrapper")
    os.makedirs(wrapper, exist_ok=True)
    lists = os.path.join(wrapper, "CMakeLists.txt")
    text = (
        "cmake_minimum_required(VERSION 3.20)\n"
        "project(QuenlowBench LANGUAGES CXX)\n"
        f'set(CMAKE_MODULE_PATH "{ROOT}/cmake")\n'
        f'set(PROJECT_SOURCE_DIR "{ROOT}")\n'
        "include(Warnings OPTIONAL)\n"
        "include(Hardening OPTIONAL)\n"
        f'add_subdirectory("{ROOT}/bench" bench)\n'
    )
    if not os.path.exists(lists) or open(lists).read() != text:
        with open(lists, "w") as f:
            f.write(text)
    tree = os.path.join(build_dir, "tree")
    done = subprocess.run(["cmake", "-S", wrapper, "-B", tree, "-DCMAKE_BUILD_TYPE=Release"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        print(done.stdout, file=sys.stderr)
        die("configuring the floor and the probe failed")
    build(tree, ["quenlow_floor", "quenlow_bench_probe"])
    return os.path.join(tree, "bench", "quenlow_floor"), os.path.join(tree, "bench", "quenlow_bench_probe")


def wine_floor_for(exe):
    """The Win32 floor built beside Quenlow.exe: <windows tree>/quenlow_floor_win32.exe, brought up to date there."""
    tree = os.path.dirname(os.path.dirname(os.path.abspath(exe)))
    if os.path.isfile(os.path.join(tree, "CMakeCache.txt")):
        build(tree, ["quenlow_floor_win32"])
    path = os.path.join(tree, "quenlow_floor_win32.exe")
    if not os.path.isfile(path):
        die(f"no Win32 floor at {path}: build Quenlow.exe's tree first, or give --wine-floor EXE")
    return path


def stripped_kib(path):
    """The executable's size without symbols and debug information, so build types compare fairly."""
    with open(path, "rb") as f:
        is_pe = f.read(2) == b"MZ"
    tool = shutil.which("i686-w64-mingw32-strip" if is_pe else "strip")
    if not tool:
        return None
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "stripped")
        done = subprocess.run([tool, "-o", out, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return os.path.getsize(out) / 1024 if done.returncode == 0 else None


class Wine:
    """A prefix of the harness's own, a persistent wineserver and a Wine process that waits throughout.

    Wine shuts its services and its desktop process down a few seconds after the last Windows program ends, and
    the next program pays their restart (some 130 ms here): without the waiting process a run that follows a
    Linux run would start cold and one that follows a Wine run warm. With it every run starts as on a desktop
    where Wine is in use."""

    def __init__(self, prefix, env):
        self.env = dict(env, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree=;mshtml=")
        os.makedirs(prefix, exist_ok=True)
        done = subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=600)
        if done.returncode != 0:
            die("wineboot failed for the prefix " + prefix)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        # It waits for a key on a pipe that only stop() closes, and maps no window. Its prompt says it is up.
        self.keeper = subprocess.Popen(["wine", "cmd", "/c", "pause"], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        deadline, said = time.monotonic() + 120, b""
        while b"key" not in said and time.monotonic() < deadline:
            if select.select([self.keeper.stdout], [], [], 1.0)[0]:
                chunk = os.read(self.keeper.stdout.fileno(), 256)
                if not chunk:
                    break
                said += chunk
        if b"key" not in said:
            self.stop()
            die("Wine's waiting process did not start (wine cmd /c pause)")

    def stop(self):
        self.keeper.stdin.close()
        try:
            self.keeper.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.keeper.kill()
            self.keeper.wait()
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()


def watch(probe, mode, command, env, idle, also=()):
    cmd = [probe, "--picture", PICTURE, "--mode", mode, "--idle", str(idle)]
    for pid in also:
        cmd += ["--also-pid", str(pid)]
    # The program's output goes to a file: processes it leaves behind (Wine's) would hold a pipe open.
    with tempfile.TemporaryFile("w+") as log:
        done = subprocess.run(cmd + ["--"] + command, env=env, stdout=subprocess.PIPE, stderr=log, text=True,
                              timeout=300)
        log.seek(0)
        output = log.read().strip()
    if done.returncode != 0 or not done.stdout.strip():
        return {"ok": False, "error": "the probe failed: " + output[-300:]}
    record = json.loads(done.stdout.strip().splitlines()[-1])
    if output:
        record["stderr"] = output[-2000:]
    return record


def percentile(values, share):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * share // 1))
    return ordered[int(rank) - 1]


def opening_figures(record):
    """Wall time of the steps seen, the ideal for them, and the intervals between size changes."""
    seen = [(n + 1, t) for n, t in enumerate(record.get("step_ms") or []) if t is not None]
    if len(seen) < 2:
        return None
    (k_first, t_first), (k_last, t_last) = seen[0], seen[-1]
    times, size = [], None
    for t, _x, _y, w, h in record["changes"]:
        if (w, h) != size:
            size = (w, h)
            if t_first <= t <= t_last:
                times.append(t)
    gaps = [b - a for a, b in zip(times, times[1:])]
    if not gaps:
        return None
    return {
        "opening_s": (t_last - t_first) / 1e3,
        "ideal_s": (k_last - k_first) * TICK_MS / 1e3,
        "gap_median": statistics.median(gaps),
        "gap_p95": percentile(gaps, 0.95),
        "gap_max": max(gaps),
    }


def figures(timing, flicker, early, executable, stripped):
    """One run's figures; None where the run could not give one."""
    # A failed pass still gives the figures it measured; the failure itself is noted under the table.
    f = {key: None for key in ROWS_KEYS}
    if "step_ms" in timing:
        f["startup"] = timing.get("picture_ms")
        f["full"] = timing.get("full_ms")
        opening = opening_figures(timing)
        if opening:
            f["opening"] = opening["opening_s"]
            f["ideal"] = opening["ideal_s"]
            f["gap_median"], f["gap_p95"], f["gap_max"] = opening["gap_median"], opening["gap_p95"], opening["gap_max"]
        f["steps"] = timing.get("steps_seen")
        f["click"] = timing.get("click_to_box_ms")
        f["question"] = timing.get("press_to_question_ms")
        positive = lambda v: v if v is not None and v >= 0 else None  # noqa: E731
        f["cpu"] = positive(timing.get("cpu_opening_ms"))
        f["idle_cpu"] = positive(timing.get("idle_cpu_ms_per_s"))
        f["wakeups"] = positive(timing.get("idle_wakeups_per_s"))
        rss = positive(timing.get("vmhwm_kb"))
        f["rss"] = rss / 1024 if rss is not None else None
        f["libs"] = positive(timing.get("libs"))
        rss_opening = positive(timing.get("rss_opening_kb"))
        f["rss_opening"] = rss_opening / 1024 if rss_opening is not None else None
        f["libs_opening"] = positive(timing.get("libs_opening"))
    if "step_ms" in early:
        f["early_click"] = early.get("click_to_box_ms")
        opening = opening_figures(early)
        if opening:
            f["early_gap_max"] = opening["gap_max"]
    if flicker.get("samples"):
        f["flicker"] = flicker.get("bad_samples")
        f["samples"] = flicker.get("samples")
    f["size"] = os.path.getsize(executable) / 1024
    f["stripped"] = stripped
    return f


# (key, label, format); the ratio is taken for every numeric row.
ROWS = [
    ("startup", "start-up: exec to first picture on screen (ms)", "{:.1f}"),
    ("full", "exec to full size (ms)", "{:.1f}"),
    ("opening", "opening: first to last step (s, ideal {ideal})", "{:.3f}"),
    ("gap_median", f"  step interval, median (ms, ideal {TICK_MS:g})", "{:.2f}"),
    ("gap_p95", "  step interval, p95 (ms)", "{:.2f}"),
    ("gap_max", "  step interval, max (ms)", "{:.2f}"),
    ("steps", f"  steps seen (of {STEPS})", "{:.0f}"),
    ("flicker", "flicker: samples not the picture (of {samples})", "{:.0f}"),
    ("click", "click to credits box mapped (ms)", "{:.2f}"),
    ("early_click", "click during the opening to its box mapped (ms)", "{:.2f}"),
    ("early_gap_max", "  step interval, max, with that click (ms)", "{:.2f}"),
    ("question", "right press to exit question mapped (ms)", "{:.2f}"),
    ("cpu", "CPU user+sys, exec to full size (ms)", "{:.1f}"),
    ("idle_cpu", "idle CPU (ms per s)", "{:.3f}"),
    ("wakeups", "idle wake-ups (per s)", "{:.1f}"),
    ("rss_opening", "memory at full size, before any box (VmRSS, MiB)", "{:.1f}"),
    ("rss", "peak RSS (MiB)", "{:.1f}"),
    ("size", "executable size, as built (KiB)", "{:.0f}"),
    ("stripped", "executable size, stripped (KiB)", "{:.0f}"),
    ("libs_opening", "shared libraries mapped at full size", "{:.0f}"),
    ("libs", "shared libraries mapped", "{:.0f}"),
]
ROWS_KEYS = [key for key, _, _ in ROWS] + ["ideal", "samples"]


def median_of(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else None


def table(results, roles):
    """The table: one column per role, the ratio program / floor, and under Wine Quenlow.exe / the Win32 floor."""
    med = {role: {key: median_of(results[role], key) for key in ROWS_KEYS} for role in roles}
    ideal = med["floor"]["ideal"] or (STEPS - 1) * TICK_MS / 1e3
    samples = "/".join("{:.0f}".format(med[r]["samples"]) if med[r]["samples"] is not None else "n/a"
                       for r in roles)
    wine = ["wine", "wine floor", "wine/wine floor"] if "wine" in roles else []
    before = ["before", "before/floor"] if "before" in roles else []
    header = ["figure"] + before[:1] + ["program", "floor"] + before[1:] + ["program/floor"] + wine
    lines = []
    for key, label, fmt in ROWS:
        label = label.format(ideal="{:.3f}".format(ideal), samples=samples)
        cell = lambda role: fmt.format(med[role][key]) if med[role][key] is not None else "n/a"  # noqa: E731
        ratio = lambda p, fl: "{:.2f}".format(p / fl) if p is not None and fl else "n/a"  # noqa: E731
        row = [label] + ([cell("before")] if before else []) + [cell("program"), cell("floor")]
        if before:
            row.append(ratio(med["before"][key], med["floor"][key]))
        row.append(ratio(med["program"][key], med["floor"][key]))
        if wine:
            row += [cell("wine"), cell("wine-floor"), ratio(med["wine"][key], med["wine-floor"][key])]
        lines.append(row)
    widths = [max(len(row[i]) for row in lines + [header]) for i in range(len(header))]
    out = []
    for n, row in enumerate([header] + lines):
        out.append("| " + " | ".join(c.ljust(widths[i]) if i == 0 else c.rjust(widths[i])
                                     for i, c in enumerate(row)) + " |")
        if n == 0:
            out.append("|" + "|".join("-" * (w + 1) + ("-" if i == 0 else ":") for i, w in enumerate(widths)) + "|")
    return "\n".join(out)


def machine():
    model = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{os.cpu_count()} CPUs ({len(os.sched_getaffinity(0))} usable), {model}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "linux", "app", "quenlow"))
    parser.add_argument("--self-check", action="store_true",
                        help="run the floor in the program's role too (with --wine, the Win32 floor in Quenlow.exe's)")
    parser.add_argument("--before", metavar="PATH",
                        help="an earlier build of the program, measured in the same run, taking turns with it")
    parser.add_argument("--floor", help="the floor executable (default: built into build/bench)")
    parser.add_argument("--probe", help="the probe executable (default: built into build/bench)")
    parser.add_argument("--wine", metavar="EXE", help="also measure this Windows build under Wine")
    parser.add_argument("--wine-floor", metavar="EXE",
                        help="the Win32 floor for --wine (default: the one built beside the exe)")
    parser.add_argument("--wine-prefix", default=os.path.join(ROOT, "build", "bench", "wineprefix"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--idle", type=float, default=5.0, help="seconds of idle measured after the opening")
    parser.add_argument("--json", metavar="FILE", help="write every run's raw records here")
    args = parser.parse_args()
    if args.runs < 1:
        die("--runs must be at least 1")

    for tool in ["Xvfb"] + (["wine", "wineboot", "wineserver"] if args.wine else []):
        if not shutil.which(tool):
            die(f"{tool} is not installed (scripts/install-deps.sh test)")
    floor, probe = args.floor, args.probe
    if not floor or not probe:
        built_floor, built_probe = build_tools(args.program)
        floor, probe = floor or built_floor, probe or built_probe
    program = floor if args.self_check else args.program
    wine_floor = (args.wine_floor or wine_floor_for(args.wine)) if args.wine else None
    for path in [program, floor, probe] + ([args.wine, wine_floor] if args.wine else []):
        if not os.path.isfile(path):
            die(f"{path} does not exist (give --program PATH, or --self-check before the program is built)")

    commands, executables = {}, {}
    # The columns' order, which the flicker row's sample counts follow.
    if args.before:
        if not os.path.isfile(args.before):
            die(f"{args.before} does not exist")
        commands["before"] = [os.path.abspath(args.before)]
        executables["before"] = args.before
    commands.update({"program": [os.path.abspath(program)], "floor": [os.path.abspath(floor)]})
    executables.update({"program": program, "floor": floor})
    if args.wine:
        wine_program = wine_floor if args.self_check else args.wine
        commands["wine"] = ["wine", os.path.abspath(wine_program)]
        executables["wine"] = wine_program
        commands["wine-floor"] = ["wine", os.path.abspath(wine_floor)]
        executables["wine-floor"] = wine_floor
    roles = list(commands)
    stripped = {role: stripped_kib(path) for role, path in executables.items()}

    server = XServer(SCREEN, dpi=96)
    try:
        server.__enter__()
    except ServerFailed as error:
        die(str(error))
    env = server.environment()
    wine = None
    records = {role: [] for role in roles}
    results = {role: [] for role in roles}
    try:
        if args.wine:
            wine = Wine(args.wine_prefix, env)
        print(f"Xvfb {server.display}: {SCREEN[0]}x{SCREEN[1]}x24, 96 dpi, no window manager; {args.runs} runs each; "
              f"{machine()}", file=sys.stderr)
        for role in roles:
            print(f"{role}: {' '.join(commands[role])}", file=sys.stderr)
        print(f"probe: {probe}", file=sys.stderr)
        for run in range(args.runs):
            # Rotating the order keeps a warm-cache advantage from falling on one side.
            order = roles[run % len(roles):] + roles[:run % len(roles)]
            for role in order:
                under_wine = role in ("wine", "wine-floor")
                role_env = wine.env if under_wine else env
                also = [wine.server.pid] if under_wine else []
                timing = watch(probe, "timing", commands[role], role_env, args.idle, also)
                time.sleep(0.2)
                flicker = watch(probe, "flicker", commands[role], role_env, args.idle, also)
                time.sleep(0.2)
                early = watch(probe, "early", commands[role], role_env, args.idle, also)
                time.sleep(0.2)
                records[role].append({"timing": timing, "flicker": flicker, "early": early})
                results[role].append(figures(timing, flicker, early, executables[role], stripped[role]))
                status = "ok" if timing.get("ok") and flicker.get("ok") and early.get("ok") else "FAILED"
                print(f"run {run + 1}/{args.runs} {role}: {status}", file=sys.stderr)
    finally:
        if wine:
            wine.stop()
        server.__exit__(*sys.exc_info())

    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": machine(), "runs": args.runs, "idle_s": args.idle, "records": records}, f,
                      indent=1)
    if args.self_check:
        print("Harness self-check: the floor in both roles.")
    print(f"Medians of {args.runs} runs; {machine()}.")
    print(table(results, roles))
    # Anything that went wrong in a run is said under the table, never folded into a median silently.
    for role in roles:
        for n, rec in enumerate(records[role], 1):
            for kind in ("timing", "flicker", "early"):
                r = rec[kind]
                problems = []
                if not r.get("ok"):
                    problems.append(r.get("error") or "failed")
                # SIGTERM means nothing to a Windows program: under Wine it simply kills the process.
                killed_exe = role in ("wine", "wine-floor") and r.get("ended_by") == "sigterm"
                if r.get("exit_status") not in (0, None) and not killed_exe:
                    problems.append(f"exit status {r.get('exit_status')} after {r.get('ended_by') or 'the run'}")
                if r.get("ended_by") == "sigkill":
                    problems.append("did not end on SIGTERM")
                if (kind == "timing" and r.get("ok") and role in ("wine", "program", "before") and not args.self_check
                        and r.get("ended_by") != "yes-farewell"):
                    problems.append(f"did not end through Yes and the farewell box ({r.get('ended_by')})")
                if r.get("x_errors"):
                    problems.append(f"{r['x_errors']} X errors seen by the probe")
                if problems:
                    print(f"note: {role} run {n} {kind}: " + "; ".join(problems))
    if args.wine:
        print("note: Wine figures include the wineserver's CPU and wake-ups; RSS and libraries are the "
              "exe's process alone.")


if __name__ == "__main__":
    main()
