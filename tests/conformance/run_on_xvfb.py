"""Runs a conformance runner on an Xvfb display of its own, without a window manager."""

import subprocess
import sys

from quenlow_testkit import XServer


def main(argv):
    if not argv:
        sys.exit("usage: run_on_xvfb.py RUNNER [ARGS...]")
    with XServer((1280, 1024), dpi=None) as server:
        status = subprocess.run(argv, env=dict(server.environment(), QT_QPA_PLATFORM="xcb"), check=False).returncode
        if status != 0:
            print("Xvfb said:\n" + server.errors(), end="")
    sys.exit(status)


if __name__ == "__main__":
    main(sys.argv[1:])
