"""Runs a conformance runner on an Xvfb display of its own, without a window manager."""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "package"))
from xvfb import Xvfb  # noqa: E402


def main(argv):
    if not argv:
        sys.exit("usage: run_on_xvfb.py RUNNER [ARGS...]")
    with Xvfb("1280x1024x24") as server:
        status = subprocess.run(argv, env=server.environment(), check=False).returncode
        if status != 0:
            print("Xvfb said:\n" + server.errors(), end="")
    sys.exit(status)


if __name__ == "__main__":
    main(sys.argv[1:])
