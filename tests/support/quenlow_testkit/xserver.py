"""A private X server: Xvfb on a display it picks itself, optionally with a window manager."""

import os
import select
import shutil
import subprocess
import tempfile
import time

from .wait import TIMEOUT, Failure, wait_for
from .windows import Windows

# What would tie a program to the desktop it was started from rather than to this server.
_FOREIGN = ("WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "SESSION_MANAGER")


class ServerFailed(Failure):
    pass


class XServer:
    """Xvfb on a display of its own (-displayfd), so that parallel tests never collide.

    screen is (width, height) at 24 bits; dpi the density it reports (None: Xvfb's own); wm starts openbox and waits
    until it manages the screen; resets makes the server reset whenever its last client leaves, as
    a bare X server does. arguments are Xvfb's own beyond those (further screens: "-screen", "1",
    "1600x900x24"; an extension left out: "-extension", "RANDR"). monitors split screen 0 into RandR
    monitors, each (name, (width, height, left, top)), listed in that order, a name that starts with "*"
    the primary one, as xrandr takes it; the first takes the screen's output, so that the server's own
    monitor of the whole screen gives way. What Xvfb says on its stderr is kept and printed when the
    block it serves fails. Everything is ended on leaving the block, whether it passed or not.
    """

    def __init__(self, screen=(1920, 1080), dpi=96, wm=False, resets=False, timeout=TIMEOUT, arguments=(),
                 monitors=()):
        self.screen = tuple(screen)
        self.dpi = dpi
        self.wm = wm
        self.resets = resets
        self.timeout = timeout
        self.arguments = list(arguments)
        self.monitors = list(monitors)
        self.process = None
        self.display = None
        self.number = None
        self._wm = None
        self._log = None
        self._runtime_dir = None
        self.windows = None

    def __enter__(self):
        try:
            self._start()
            self._split_into_monitors()
            if self.wm:
                self._start_wm()
        except BaseException as error:
            self.__exit__(type(error), error, None)
            raise
        return self

    def __exit__(self, kind, value, traceback):
        if kind is not None and self._log is not None:
            said = self.errors().strip()
            if said:
                print("--- Xvfb's stderr:\n" + said[-4000:], flush=True)
        for process in (self._wm, self.process):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self._log is not None:
            self._log.close()
            self._log = None
        if self._runtime_dir is not None:
            shutil.rmtree(self._runtime_dir, ignore_errors=True)
            self._runtime_dir = None
        return False

    def _start(self):
        # A file, not a pipe, for what Xvfb says: nobody reads it while the test runs.
        self._log = tempfile.TemporaryFile()
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.screen[0]}x{self.screen[1]}x24",
                 *(["-dpi", str(self.dpi)] if self.dpi else []), "-nolisten", "tcp",
                 *([] if self.resets else ["-noreset"]), *self.arguments],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._log,
                start_new_session=True)
        finally:
            os.close(write_end)
        # Xvfb writes the number once it accepts connections; end of file means it died.
        number = b""
        deadline = time.monotonic() + self.timeout
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ServerFailed(f"Xvfb gave no display within {self.timeout:.0f} s")
                ready, _, _ = select.select([read_end], [], [], left)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        break
                    number += chunk
        finally:
            os.close(read_end)
        if not number.strip():
            raise ServerFailed("Xvfb did not start")
        self.number = int(number)
        self.display = f":{self.number}"
        self._runtime_dir = tempfile.mkdtemp(prefix="quenlow-xdg-")
        os.chmod(self._runtime_dir, 0o700)
        self.windows = Windows(self.environment())

    def _split_into_monitors(self):
        for index, (name, (width, height, left, top)) in enumerate(self.monitors):
            # Sizes in millimetres at 96 dpi, as xrandr wants them with the pixels.
            geometry = f"{width}/{round(width * 25.4 / 96)}x{height}/{round(height * 25.4 / 96)}+{left}+{top}"
            # Xvfb's one output is named "screen".
            subprocess.run(["xrandr", "--setmonitor", name, geometry, "screen" if index == 0 else "none"],
                           env=self.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           check=True, timeout=self.timeout)

    def _start_wm(self):
        self._wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.environment(), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("openbox to manage the screen",
                 lambda: "window id" in self.windows.xprop_root("_NET_SUPPORTING_WM_CHECK"), self.timeout, self._wm)

    def errors(self):
        """What Xvfb has written on its stderr so far."""
        self._log.seek(0)
        return self._log.read().decode(errors="replace")

    def environment(self, base=None):
        """The environment of a program that is to run on this server and no other.

        base (default: this process's environment) is taken as it is, less what would tie the
        program to another desktop; DISPLAY and a private XDG_RUNTIME_DIR are set.
        """
        env = dict(os.environ if base is None else base)
        for name in _FOREIGN:
            env.pop(name, None)
        env["DISPLAY"] = self.display
        env["XDG_RUNTIME_DIR"] = self._runtime_dir
        return env

    def clean_environment(self, home):
        """A bare environment, as a program started from a desktop session gets: nothing of ours leaks in."""
        return self.environment({"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
                                 "LANG": "C.UTF-8"})
