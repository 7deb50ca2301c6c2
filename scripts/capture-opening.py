#!/usr/bin/env python3
"""Captures the opening as a strip of frames for the README.

Starts its own Xvfb, runs the Linux program, grabs the screen around the final
window as the window grows, and writes the frames side by side as one small PNG.

    scripts/capture-opening.py [--program build/app/app/quenlow] [--out docs/opening.png]

Needs Xvfb, x11-utils (xwininfo) and ImageMagick (import, convert).
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

SCREEN = (1920, 1080)
FINAL = (680, 454)
FRAMES = 6
SCALE = 25  # per cent


def start_xvfb():
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
         "-dpi", "96", "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        sys.exit("Xvfb did not start")
    return server, ":" + number


def window_width(env):
    """The width of the program's window while it is on screen, else 0."""
    out = subprocess.run(["xwininfo", "-name", "Form1"], env=env, capture_output=True, text=True).stdout
    width = re.search(r"Width: (\d+)", out)
    if not width or "IsViewable" not in out:
        return 0
    return int(width.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default="build/app/app/quenlow")
    parser.add_argument("--out", default="docs/opening.png")
    args = parser.parse_args()

    server, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    runtime_dir = tempfile.mkdtemp(prefix="quenlow-xdg-")
    env["XDG_RUNTIME_DIR"] = runtime_dir
    program = subprocess.Popen([args.program], env=env)
    left = (SCREEN[0] - FINAL[0]) // 2
    top = (SCREEN[1] - FINAL[1]) // 2
    crop = f"{FINAL[0]}x{FINAL[1]}+{left}+{top}"
    frames = []
    try:
        with tempfile.TemporaryDirectory() as work:
            # Grab as the window passes each step of width; the last frame is the full size.
            targets = [FINAL[0] * (i + 1) // FRAMES for i in range(FRAMES)]
            deadline = time.monotonic() + 30
            while targets and time.monotonic() < deadline:
                width = window_width(env)
                if width >= targets[0]:
                    targets.pop(0)
                    # Held still while the screen is read, so that each frame is one step.
                    program.send_signal(signal.SIGSTOP)
                    frame = os.path.join(work, f"frame{len(frames)}.png")
                    subprocess.run(["import", "-display", display, "-window", "root", "-crop", crop,
                                    "+repage", frame], env=env, check=True)
                    program.send_signal(signal.SIGCONT)
                    frames.append(frame)
            if targets:
                sys.exit("the window did not reach its full size")
            subprocess.run(["convert", *frames, "-resize", f"{SCALE}%", "-bordercolor", "white",
                            "-border", "4", "+append", "-strip", "-colors", "160",
                            "PNG8:" + args.out], check=True)
    finally:
        program.terminate()
        program.wait(timeout=10)
        server.terminate()
        server.wait(timeout=10)
        subprocess.run(["rm", "-rf", runtime_dir])
    print(f"{args.out}: {len(frames)} frames")


if __name__ == "__main__":
    main()
