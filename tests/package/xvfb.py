"""A private X server for one test, and waiting for a program's window on it."""

import os
import subprocess
import tempfile
import time


class Xvfb:
    """Xvfb on a display it picks itself (-displayfd), so parallel tests never collide."""

    def __init__(self, screen="1280x1024x24", dpi=None):
        self.screen = screen
        self.dpi = dpi
        self.process = None
        self.display = None
        self._runtime_dir = None

    def __enter__(self):
        # A file, not a pipe, for what Xvfb says: nobody reads it while the test runs.
        self._log = tempfile.TemporaryFile()
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten", "tcp",
                 "-noreset", *(["-dpi", str(self.dpi)] if self.dpi else [])],
                pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=self._log)
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as pipe:
            # Xvfb writes the number once it accepts connections; EOF means it died.
            number = pipe.readline().strip()
        if not number:
            self.process.wait(timeout=30)
            raise RuntimeError("Xvfb did not start: " + self.errors())
        self.display = ":" + number
        self._runtime_dir = tempfile.TemporaryDirectory(prefix="quenlow-xdg-")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=30)
        self._log.close()
        self._runtime_dir.cleanup()

    def errors(self):
        """What Xvfb has written on its stderr so far."""
        self._log.seek(0)
        return self._log.read().decode(errors="replace")

    def environment(self):
        """The environment of a program that is to run on this server and no other."""
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "SESSION_MANAGER"):
            env.pop(name, None)
        env["DISPLAY"] = self.display
        env["QT_QPA_PLATFORM"] = "xcb"
        env["XDG_RUNTIME_DIR"] = self._runtime_dir.name
        return env

    def run(self, *args):
        return subprocess.run(list(args), env=self.environment(), capture_output=True, text=True, timeout=60)

    def visible_window(self, pid):
        """The id of a mapped window of process pid, or None."""
        out = self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid)).stdout.split()
        return out[0] if out else None

    def window_size(self, window):
        fields = {}
        for line in self.run("xwininfo", "-id", window).stdout.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return int(fields.get("Width", 0)), int(fields.get("Height", 0))


def wait_until(predicate, timeout, process=None, interval=0.05, what="it"):
    """Polls predicate until it returns something true; fails early if process exits."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        if process is not None and process.poll() is not None:
            raise AssertionError(f"the program exited with status {process.returncode} while we waited for {what}")
        time.sleep(interval)
    raise AssertionError(f"gave up after {timeout} s waiting for {what}")
