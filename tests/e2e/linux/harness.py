"""A private X display for one end-to-end test: Xvfb, optionally openbox, the program and the probe.

Everything started here is ended when the session closes, whether the test passed or not; a
failing test leaves a screenshot of the whole screen (and the probe's wrong grabs) in its
artifacts folder. Waiting is always polling for a condition with a generous deadline, never a
fixed sleep: CI machines are slow and shared.
"""

import json
import os
import select
import shutil
import subprocess
import tempfile

from quenlow_testkit import TIMEOUT, Failure, XServer, wait_for

__all__ = ["TIMEOUT", "Failure", "Session", "wait_for"]


class Session:
    def __init__(self, config, name, wm=False, resources=None, watch=True, screen=(1920, 1080), dpi=96,
                 resets=False):
        self.config = config
        self.screen = screen
        self.name = name
        self.resources = resources
        self.watch = watch
        # resets: the server resets whenever its last client leaves, as a bare X server does.
        self.server = XServer(screen, dpi=dpi, wm=wm, resets=resets)
        self.processes = []
        self.program = None
        self.probe = None
        self.events_path = None
        self.maps_path = None
        self.tmp = tempfile.mkdtemp(prefix="quenlow-e2e-")
        self.artifacts = os.path.join(config.artifacts, name)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.env = None
        self.windows = None

    # -- lifetime -------------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.server.__enter__()
            self.env = self.server.clean_environment(self.tmp)
            self.windows = self.server.windows
            if self.resources:
                self.run([self.config.probe, "set-resources", self.resources])
        except BaseException as error:
            self.__exit__(type(error), error, None)
            raise
        return self

    def __exit__(self, kind, value, traceback):
        failed = kind is not None
        if failed and self.windows is not None:
            self.screenshot("at-failure")
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            for stream in (process.stdout, process.stderr):
                if stream:
                    stream.close()
        self.server.__exit__(kind, value, traceback)
        shutil.rmtree(self.tmp, ignore_errors=True)
        if not failed:
            shutil.rmtree(self.artifacts, ignore_errors=True)
        return False

    def _spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    # -- the program ----------------------------------------------------------------------------

    def start(self, extra_env=None):
        if self.watch:
            self.events_path = os.path.join(self.tmp, "events.jsonl")
            self.probe = self._spawn(
                [self.config.probe, "watch", "--name", "Form1", "--picture", self.config.picture_rgb,
                 "--size", f"{self.config.picture_size[0]}x{self.config.picture_size[1]}",
                 "--background", "240,240,240", "--out", self.events_path, "--grabs", self.artifacts],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            ready, _, _ = select.select([self.probe.stdout], [], [], TIMEOUT)
            if not ready or self.probe.stdout.readline().strip() != b"ready":
                raise Failure("the probe did not start")
        env = dict(self.env)
        env.update(extra_env or {})
        self.program = subprocess.Popen([self.config.program], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.processes.append(self.program)
        return self.program

    def watch_maps(self):
        """Starts recording every window mapped on the display and every one destroyed, before the
        program starts; maps() reads the record."""
        self.maps_path = os.path.join(self.tmp, "maps.jsonl")
        watcher = self._spawn([self.config.probe, "maps", "--out", self.maps_path], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        ready, _, _ = select.select([watcher.stdout], [], [], TIMEOUT)
        if not ready or watcher.stdout.readline().strip() != b"ready":
            raise Failure("the map watcher did not start")

    def maps(self):
        """What the map watcher has recorded so far: one dict an event, oldest first."""
        return self._records(self.maps_path)

    def alive(self):
        return self.program.poll() is None

    def wait_exit(self, timeout=TIMEOUT):
        try:
            status = self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout:.0f} s")
        return status, self.program.stderr.read().decode(errors="replace")

    def events(self):
        return self._records(self.events_path)

    @staticmethod
    def _records(path):
        if not path or not os.path.exists(path):
            return []
        with open(path) as f:
            lines = f.read().splitlines()
        # The last line may be half written.
        result = []
        for line in lines:
            try:
                result.append(json.loads(line))
            except ValueError:
                pass
        return result

    # -- the display ----------------------------------------------------------------------------

    def run(self, argv, check=True):
        return self.windows.run(argv, check=check)

    def xdotool(self, *args):
        return self.windows.xdotool(*args)

    def xprop(self, window, *props):
        return self.windows.xprop(window, *props)

    def xprop_root(self, *props):
        return self.windows.xprop_root(*props)

    def visible(self, title):
        return self.windows.visible(title)

    def all_windows(self, title):
        return self.windows.all_windows(title)

    def wait_visible(self, title, timeout=TIMEOUT):
        return self.windows.wait_visible(title, timeout)

    def wait_gone(self, title, timeout=TIMEOUT):
        self.windows.wait_gone(title, timeout)

    def geometry(self, window):
        """The window's client area on the root window: (x, y, width, height)."""
        return self.windows.geometry(window)

    def screenshot(self, label):
        path = os.path.join(self.artifacts, f"{label}.png")
        self.windows.screenshot(path)
        return path

    def signal(self, number):
        self.program.send_signal(number)
