#!/usr/bin/env python3
"""Checks that ELF executables carry the hardening the build asks for, as readelf shows it.

Usage: elf_hardening.py [--compile-commands FILE --source-dir DIR [--expect-fortify]] EXECUTABLE...

For every executable: a position-independent executable (type DYN with the PIE flag), a
GNU_RELRO segment with immediate binding (full RELRO), no executable stack, and the stack
protector's __stack_chk_fail imported. With --compile-commands, also that every compilation
of a source file of ours used the stack protector and stack-clash protection, and, with
--expect-fortify, _FORTIFY_SOURCE=2 with optimisation: the binary alone cannot show that
fortification was on, since its __*_chk imports depend on what the code calls.
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys


def readelf(*args):
    result = subprocess.run(["readelf", "--wide", *args], capture_output=True, text=True,
                            env=dict(os.environ, LC_ALL="C"))
    if result.returncode != 0:
        raise RuntimeError(f"readelf {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout


def imported_symbols(path):
    names = set()
    for line in readelf("--dyn-syms", path).splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name; imports have Ndx UND.
        if len(fields) >= 8 and fields[6] == "UND":
            names.add(fields[7].split("@")[0])
    return names


def elf_problems(path):
    """What is missing from one executable, as a list of sentences; empty if nothing."""
    problems = []
    header = readelf("--file-header", path)
    kind = re.search(r"^\s*Type:\s+(\S+)", header, re.M)
    if not kind or kind.group(1) != "DYN":
        problems.append(f"not position-independent: type {kind.group(1) if kind else '?'}, not DYN")

    segments = readelf("--program-headers", path)
    if not re.search(r"^\s*GNU_RELRO\s", segments, re.M):
        problems.append("no GNU_RELRO segment")
    stack = re.search(r"^\s*GNU_STACK\s.*\s(R?W?E?)\s+0x[0-9a-f]+$", segments, re.M)
    if not stack or "E" in stack.group(1):
        problems.append("the stack is executable (or GNU_STACK is missing)")

    dynamic = readelf("--dynamic", path)
    flags = " ".join(m.group(2) for m in re.finditer(r"\((FLAGS|FLAGS_1)\)\s+(.*)$", dynamic, re.M))
    if not re.search(r"\bBIND_NOW\b|\bNOW\b", flags):
        problems.append("no immediate binding (BIND_NOW / FLAGS_1 NOW): RELRO is only partial")
    if kind and kind.group(1) == "DYN" and not re.search(r"\bPIE\b", flags):
        problems.append("type DYN but FLAGS_1 lacks PIE: a shared library, not an executable")

    if "__stack_chk_fail" not in imported_symbols(path):
        problems.append("__stack_chk_fail is not imported: no stack protector")
    return problems


def fortified_imports(path):
    return sorted(name for name in imported_symbols(path) if re.fullmatch(r"__\w+_chk", name)
                  and name != "__stack_chk_fail")


def compile_problems(compile_commands, source_dir, expect_fortify):
    """Compilations of our own sources that lack a hardening flag."""
    with open(compile_commands) as f:
        entries = json.load(f)
    source_dir = os.path.realpath(source_dir)
    build_dir = os.path.realpath(os.path.dirname(compile_commands))
    problems = []
    checked = 0
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not path.startswith(source_dir + os.sep) or path.startswith(build_dir + os.sep):
            continue  # generated in the build tree, like the embedded picture
        args = entry.get("arguments") or shlex.split(entry["command"])
        checked += 1
        rel = os.path.relpath(path, source_dir)
        missing = [flag for flag in ("-fstack-protector-strong", "-fstack-clash-protection") if flag not in args]
        if expect_fortify:
            # The last -D or -U of the macro is the one that counts.
            fortify = [a for a in args if a.startswith(("-D_FORTIFY_SOURCE", "-U_FORTIFY_SOURCE"))]
            if not fortify or fortify[-1] != "-D_FORTIFY_SOURCE=2":
                missing.append("-D_FORTIFY_SOURCE=2")
            levels = [a for a in args if re.fullmatch(r"-O[0-9sgz]?", a)]
            if not levels or levels[-1] in ("-O0", "-Og"):
                missing.append("optimisation (-O1 or higher)")
        if missing:
            problems.append(f"{rel}: compiled without {', '.join(missing)}")
    if checked == 0:
        problems.append(f"{compile_commands} lists none of our sources")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compile-commands")
    parser.add_argument("--source-dir")
    parser.add_argument("--expect-fortify", action="store_true")
    parser.add_argument("executables", nargs="+")
    args = parser.parse_args()

    failures = []
    for path in args.executables:
        problems = elf_problems(path)
        name = os.path.basename(path)
        print(f"{name}: {'ok' if not problems else 'FAILED'}; fortified imports: "
              f"{', '.join(fortified_imports(path)) or 'none'}")
        failures += [f"{path}: {p}" for p in problems]
    if args.compile_commands:
        problems = compile_problems(args.compile_commands, args.source_dir, args.expect_fortify)
        print(f"compile commands: {'ok' if not problems else 'FAILED'}"
              f"{' (with _FORTIFY_SOURCE=2)' if args.expect_fortify else ''}")
        failures += problems
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
