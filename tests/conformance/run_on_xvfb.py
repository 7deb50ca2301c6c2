"""Runs a conformance runner on an Xvfb display of its own, without a window manager.

--layout NAME lays the display out as one of LAYOUTS, names the screen it says in DISPLAY, and tells the runner
the primary monitor it made there (QUENLOW_CONFORMANCE_MONITOR, "left,top,width,height").
"""

import subprocess
import sys

from quenlow_testkit import XServer

HALF = (1920, 1080)

# name: Xvfb's screen 0, its further arguments, the RandR monitors of screen 0, the screen DISPLAY names,
# and the primary monitor there as (left, top, width, height).
LAYOUTS = {
    "one_screen": ((1280, 1024), [], [], 0, (0, 0, 1280, 1024)),
    "primary_left": ((3840, 1080), [], [("*L", (*HALF, 0, 0)), ("R", (*HALF, 1920, 0))], 0, (0, 0, *HALF)),
    "primary_right": ((3840, 1080), [], [("L", (*HALF, 0, 0)), ("*R", (*HALF, 1920, 0))], 0, (1920, 0, *HALF)),
    # Where none is primary, the first listed.
    "no_primary": ((3840, 1080), [], [("R", (*HALF, 1920, 0)), ("L", (*HALF, 0, 0))], 0, (1920, 0, *HALF)),
    "no_randr": ((1280, 1024), ["-extension", "RANDR"], [], 0, (0, 0, 1280, 1024)),
    "second_screen": ((1024, 768), ["-screen", "1", "1600x900x24"], [], 1, (0, 0, 1600, 900)),
}


def main(argv):
    layout = "one_screen"
    if argv[:1] == ["--layout"] and len(argv) >= 2:
        layout, argv = argv[1], argv[2:]
    if not argv or layout not in LAYOUTS:
        sys.exit(f"usage: run_on_xvfb.py [--layout {'|'.join(LAYOUTS)}] RUNNER [ARGS...]")
    screen, arguments, monitors, number, primary = LAYOUTS[layout]
    with XServer(screen, dpi=None, arguments=arguments, monitors=monitors) as server:
        env = dict(server.environment(), QT_QPA_PLATFORM="xcb", DISPLAY=f"{server.display}.{number}",
                   QUENLOW_CONFORMANCE_MONITOR=",".join(map(str, primary)))
        status = subprocess.run(argv, env=env, check=False).returncode
        if status != 0:
            print("Xvfb said:\n" + server.errors(), end="")
    sys.exit(status)


if __name__ == "__main__":
    main(sys.argv[1:])
