#!/usr/bin/env python3
"""One whole run of the Linux program under valgrind's memcheck, on its own Xvfb.

The run opens, shows the credits, answers No to the exit question, then Yes, and closes the
farewell. It passes when the program exits 0 and memcheck finds no error (invalid access,
uninitialised value, definitely or indirectly lost block) with a frame of our own code in its
stack. Records that lie wholly in the libraries (Qt's, xcb's, D-Bus's) are counted as
information, not failures.

    test_valgrind.py --program build/linux/app/quenlow --source-dir . [--artifacts DIR]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

from quenlow_testkit import XServer, final_rectangle, wait_for as kit_wait_for

# Memcheck makes the program some thirty times slower: every wait is generous.
TIMEOUT = 180.0


# Frames that only pass a request on: the allocator, the C and C++ runtimes, and templates
# of the standard library inlined into whoever called them.
PASSING = ("vgpreload", "/libc.so", "/libstdc++.so", "/libm.so", "/ld-linux")


# The dynamic loader's own bookkeeping during a dlopen(): scope arrays it replaces while other
# threads may still read the old ones, which it keeps by design (glibc's dl-open.c), and the
# dependency lists of a library opened again. The program loads its boxes' library that way.
LOADER = ("_dl_open",)


def ours(error, program, source_dir):
    """Whether the innermost frame that acts for itself is in our own program."""
    for frame in error.iter("frame"):
        obj = frame.findtext("obj") or ""
        if (frame.findtext("fn") or "") in LOADER:
            return False
        directory = frame.findtext("dir") or ""
        if any(part in obj for part in PASSING) or directory.startswith(("/usr/include", "./")):
            continue
        return os.path.realpath(obj) == program or directory.startswith(source_dir)
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--artifacts", default=None)
    args = parser.parse_args()
    source_dir = os.path.realpath(args.source_dir)

    work = tempfile.mkdtemp(prefix="quenlow-memcheck-")
    report = os.path.join(work, "memcheck.xml")
    screen = (1920, 1080)
    with XServer(screen, dpi=96) as server, \
            open(os.path.join(work, "program.log"), "w+", encoding="utf-8") as program_log:
        env = server.clean_environment(work)
        windows = server.windows
        program = subprocess.Popen(
            ["valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite,indirect",
             "--num-callers=40", "--xml=yes", f"--xml-file={report}", args.program],
            env=env, stdout=subprocess.DEVNULL, stderr=program_log)

        def wait_for(what, condition):
            # A lost server ends the program too, so its end stops every wait at once.
            return kit_wait_for(what, condition, TIMEOUT, program, interval=0.1)

        def answer(title, key):
            box = wait_for(f"the {title!r} box", lambda: windows.visible(title))[0]
            # A box is mapped well before it takes the keyboard, above all under memcheck; a key
            # typed in between goes to the window it blocks.
            wait_for(f"the {title!r} box to have the keyboard focus", lambda: windows.focused() == box)
            windows.xdotool("key", key)
            # The last box's close ends the program, and that is no failure.
            wait_for(f"the {title!r} box to close", lambda: program.poll() is not None or not windows.visible(title))

        status = None
        try:
            window = wait_for("the window", lambda: windows.visible("Form1"))[0]
            wait_for("the window at full size", lambda: windows.geometry(window)[2] == final_rectangle(screen)[2])
            windows.xdotool("mousemove", "960", "540", "click", "1")
            answer("Quenlow", "Return")
            windows.xdotool("mousemove", "900", "500", "click", "3")
            answer("Exit", "Escape")
            windows.xdotool("mousemove", "1000", "600", "click", "3")
            answer("Exit", "Return")
            answer("Thank You", "Return")
            status = program.wait(timeout=TIMEOUT)
        except (AssertionError, subprocess.SubprocessError):
            program_log.seek(0)
            print(f"--- stderr of the program:\n{program_log.read()[-4000:]}")
            raise
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()

    # Memcheck closes the document when the main thread ends and writes the leak records
    # after it; read them as one document.
    with open(report, encoding="utf-8", errors="replace") as f:
        text = f.read().replace("</valgrindoutput>", "")
    root = ET.fromstring(text + "</valgrindoutput>")
    own, libraries = [], 0
    for error in root.iter("error"):
        if not ours(error, os.path.realpath(args.program), source_dir):
            libraries += 1
            continue
        own.append(error)
    print(f"memcheck: exit status {status}; {len(own)} errors in our code; "
          f"{libraries} records wholly inside libraries")
    for error in own:
        print(f"  {error.findtext('kind')}: {error.findtext('what') or error.findtext('xwhat/text')}")
        for frame in list(error.iter("frame"))[:8]:
            print(f"    {frame.findtext('fn')} {frame.findtext('file') or frame.findtext('obj')}:"
                  f"{frame.findtext('line') or ''}")
    failed = status != 0 or own
    if failed and args.artifacts:
        os.makedirs(args.artifacts, exist_ok=True)
        shutil.copy(report, args.artifacts)
    shutil.rmtree(work, ignore_errors=True)
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
