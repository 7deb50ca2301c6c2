"""Questions about the windows on one X display, asked with the command-line tools."""

import re
import subprocess

from .wait import TIMEOUT, Failure, wait_for


class ToolFailed(Failure):
    pass


class Windows:
    """The windows of the display that env names (its DISPLAY)."""

    def __init__(self, env):
        self.env = env

    def run(self, argv, check=True, timeout=TIMEOUT):
        result = subprocess.run([str(a) for a in argv], env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise ToolFailed(f"{argv[0]} failed with status {result.returncode}: {result.stderr.strip()}")
        return result.stdout

    def xdotool(self, *args):
        return self.run(["xdotool", *args])

    def xprop(self, window, *props):
        return self.run(["xprop", "-id", str(window), *props], check=False)

    def xprop_root(self, *props):
        return self.run(["xprop", "-root", *props], check=False)

    def visible(self, title):
        """The mapped windows titled exactly title."""
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], check=False)
        return [int(w) for w in out.split()]

    def all_windows(self, title):
        """The windows titled exactly title, mapped or not."""
        out = self.run(["xdotool", "search", "--name", f"^{title}$"], check=False)
        return [int(w) for w in out.split()]

    def visible_of(self, pid):
        """The mapped windows of process pid."""
        out = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
        return [int(w) for w in out.split()]

    def wait_visible(self, title, timeout=TIMEOUT, process=None):
        return wait_for(f"a visible window titled {title!r}", lambda: self.visible(title), timeout, process)[0]

    def managed(self):
        """The windows a window manager manages (_NET_CLIENT_LIST), or None where none runs."""
        out = self.xprop_root("_NET_CLIENT_LIST")
        if "#" not in out:
            return None
        return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", out.split("#", 1)[1])]

    def managed_titled(self, title):
        """Whether the window manager still manages a window titled title, or one that has gone."""
        for window in self.managed() or []:
            name = subprocess.run(["xdotool", "getwindowname", str(window)], env=self.env, capture_output=True,
                                  text=True, timeout=TIMEOUT)
            if name.returncode != 0 or name.stdout.rstrip("\n") == title:
                return True
        return False

    def wait_gone(self, title, timeout=TIMEOUT, process=None):
        # A window manager takes the frame of a closed window down only once it has handled the
        # unmap, later on a loaded machine: until then its frame is on the screen and takes the
        # presses made there. It drops the window from its client list as it does.
        wait_for(f"the window titled {title!r} to close", lambda: not self.visible(title) and not
                 self.managed_titled(title), timeout, process)

    def focused(self):
        """The window with the keyboard focus, or None."""
        out = self.run(["xdotool", "getwindowfocus"], check=False).split()
        return int(out[0]) if out and out[0].isdigit() else None

    def geometry(self, window):
        """The window's client area on the root window: (x, y, width, height)."""
        out = self.run(["xwininfo", "-id", str(window)])
        fields = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def screenshot(self, path):
        """The whole screen as a picture file; False when the display could not give it."""
        try:
            return subprocess.run(["import", "-window", "root", str(path)], env=self.env, timeout=TIMEOUT,
                                  capture_output=True).returncode == 0
        except (OSError, subprocess.SubprocessError):
            return False
