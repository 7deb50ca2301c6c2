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

# The tests' and benchmarks' shared kit, found from this file's place in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from quenlow_testkit import WaitTimeout, XServer, final_rectangle, wait_for  # noqa: E402

SCREEN = (1920, 1080)
FRAMES = 6
SCALE = 25  # per cent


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

    left, top, width, height = final_rectangle(SCREEN)
    crop = f"{width}x{height}+{left}+{top}"
    frames = []
    with XServer(SCREEN, dpi=96) as server, tempfile.TemporaryDirectory() as work:
        env = server.environment()
        program = subprocess.Popen([args.program], env=env)
        try:
            # Grab as the window passes each step of width; the last frame is the full size.
            for target in [width * (i + 1) // FRAMES for i in range(FRAMES)]:
                try:
                    wait_for(f"the window to be {target} pixels wide", lambda: window_width(env) >= target,
                             process=program, interval=0.002)
                except WaitTimeout as error:
                    sys.exit(f"the window did not reach its full size: {error}")
                # Held still while the screen is read, so that each frame is one step.
                program.send_signal(signal.SIGSTOP)
                frame = os.path.join(work, f"frame{len(frames)}.png")
                subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", frame], env=env, check=True)
                program.send_signal(signal.SIGCONT)
                frames.append(frame)
            subprocess.run(["convert", *frames, "-resize", f"{SCALE}%", "-bordercolor", "white",
                            "-border", "4", "+append", "-strip", "-colors", "160",
                            "PNG8:" + args.out], check=True)
        finally:
            program.terminate()
            program.wait(timeout=10)
    print(f"{args.out}: {len(frames)} frames")


if __name__ == "__main__":
    main()
