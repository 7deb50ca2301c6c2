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
import signal
import subprocess
import tempfile
import time

# Generous: a loaded two-core machine may take seconds where a desktop takes milliseconds.
TIMEOUT = 30.0
POLL = 0.02


class Failure(AssertionError):
    pass


def wait_for(what, condition, timeout=TIMEOUT):
    """Polls condition() until it gives something truthy, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(POLL)


class Session:
    def __init__(self, config, name, wm=False, resources=None, watch=True, screen=(1920, 1080), dpi=96,
                 resets=False):
        self.config = config
        # resets: the server resets whenever its last client leaves, as a bare X server does.
        self.resets = resets
        self.screen = screen
        self.dpi = dpi
        self.name = name
        self.wm = wm
        self.resources = resources
        self.watch = watch
        self.processes = []
        self.program = None
        self.probe = None
        self.events_path = None
        self.tmp = tempfile.mkdtemp(prefix="quenlow-e2e-")
        self.artifacts = os.path.join(config.artifacts, name)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.env = None

    # -- lifetime -------------------------------------------------------------------------------

    def __enter__(self):
        try:
            self._start_server()
            if self.resources:
                self.run([self.config.probe, "set-resources", self.resources])
            if self.wm:
                self._start_wm()
        except BaseException:
            self.__exit__(Failure, None, None)
            raise
        return self

    def __exit__(self, kind, value, traceback):
        failed = kind is not None
        if failed:
            try:
                self.screenshot("at-failure")
            except Exception:  # the display may be what failed
                pass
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
        shutil.rmtree(self.tmp, ignore_errors=True)
        if not failed:
            shutil.rmtree(self.artifacts, ignore_errors=True)
        return False

    def _spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def _start_server(self):
        read_end, write_end = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.screen[0]}x{self.screen[1]}x24",
             "-dpi", str(self.dpi),
             "-nolisten", "tcp", *([] if self.resets else ["-noreset"])],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(server)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        while not number.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or server.poll() is not None:
                os.close(read_end)
                raise Failure("Xvfb did not start")
            ready, _, _ = select.select([read_end], [], [], remaining)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        runtime_dir = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime_dir, 0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.tmp,
            "DISPLAY": ":" + number.decode().strip(),
            "XDG_RUNTIME_DIR": runtime_dir,
            "LANG": "C.UTF-8",
        }

    def _start_wm(self):
        self._spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("openbox to manage the screen",
                 lambda: "window id" in self.xprop_root("_NET_SUPPORTING_WM_CHECK"))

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

    def alive(self):
        return self.program.poll() is None

    def wait_exit(self, timeout=TIMEOUT):
        try:
            status = self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout:.0f} s")
        return status, self.program.stderr.read().decode(errors="replace")

    def events(self):
        if not self.events_path or not os.path.exists(self.events_path):
            return []
        with open(self.events_path) as f:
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
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=TIMEOUT)
        if check and result.returncode != 0:
            raise Failure(f"{argv[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def xdotool(self, *args):
        return self.run(["xdotool", *args])

    def xprop(self, window, *props):
        return self.run(["xprop", "-id", str(window), *props], check=False)

    def xprop_root(self, *props):
        return self.run(["xprop", "-root", *props], check=False)

    def visible(self, title):
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], check=False)
        return [int(w) for w in out.split()]

    def all_windows(self, title):
        out = self.run(["xdotool", "search", "--name", f"^{title}$"], check=False)
        return [int(w) for w in out.split()]

    def wait_visible(self, title, timeout=TIMEOUT):
        return wait_for(f"a visible window titled {title!r}", lambda: self.visible(title), timeout)[0]

    def wait_gone(self, title, timeout=TIMEOUT):
        wait_for(f"the window titled {title!r} to close", lambda: not self.visible(title), timeout)

    def geometry(self, window):
        """The window's client area on the root window: (x, y, width, height)."""
        out = self.run(["xwininfo", "-id", str(window)])
        fields = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def screenshot(self, label):
        path = os.path.join(self.artifacts, f"{label}.png")
        self.run(["import", "-window", "root", path], check=False)
        return path

    def signal(self, number):
        self.program.send_signal(number)
