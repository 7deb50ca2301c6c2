"""What a Qt program's boxes show, read as a screen reader reads it: through the desktop's
accessibility bus (AT-SPI), in a session bus of our own.

The box's title, its text and each button's text and keyboard shortcut, from the widgets
themselves, where pixels would need a font-exact comparison and X only knows the title.
"""

import ast
import os
import re
import select
import shutil
import subprocess

from .wait import TIMEOUT, Failure, wait_for

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
ROOT = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
ACCESSIBLE = "org.a11y.atspi.Accessible"


def missing():
    """Why the bus cannot be had here, or None."""
    for tool in ("dbus-daemon", "gdbus"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    if not os.access(LAUNCHER, os.X_OK):
        return f"{LAUNCHER} (at-spi2-core) is not installed"
    return None


def _value(text):
    """gdbus prints GVariant text: a tuple of the reply's values, a variant in <>, an empty array
    with its type before it."""
    text = re.sub(r"(^|[(\[,<\s])(?:objectpath|@\S+) ", r"\1", text.strip())
    if text.startswith("(<") and text.endswith(">,)"):
        text = "(" + text[2:-3] + ",)"
    return ast.literal_eval(text)[0]


class Accessibility:
    """A session bus and the accessibility bus beside it, for programs started with env()."""

    def __init__(self, env):
        self._base = dict(env)
        self._processes = []
        self._env = None
        self._address = None

    def __enter__(self):
        try:
            daemon = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], self._base)
            ready, _, _ = select.select([daemon.stdout], [], [], TIMEOUT)
            address = daemon.stdout.readline().decode().strip() if ready else ""
            if not address:
                raise Failure("the session bus did not start")
            self._env = dict(self._base, DBUS_SESSION_BUS_ADDRESS=address)
            launcher = self._spawn([LAUNCHER, "--launch-immediately"], self._env)
            self._address = wait_for("the accessibility bus", self._bus_address, process=launcher)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, kind, value, traceback):
        for process in reversed(self._processes):
            if process.poll() is None:
                process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            if process.stdout:
                process.stdout.close()
        return False

    def _spawn(self, argv, env):
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        self._processes.append(process)
        return process

    def env(self):
        """The environment of a program whose widgets are to be read: Qt then always serves them."""
        return dict(self._env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")

    def _gdbus(self, bus, dest, path, method, *args):
        result = subprocess.run(["gdbus", "call", *bus, "--dest", dest, "--object-path", path, "--method", method,
                                 *args], env=self._env, capture_output=True, text=True, timeout=TIMEOUT)
        if result.returncode != 0:
            return None
        return _value(result.stdout)

    def _bus_address(self):
        return self._gdbus(["--session"], "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")

    def _call(self, node, method, *args):
        return self._gdbus(["--address", self._address], node[0], node[1], method, *args)

    def _children(self, node):
        return [tuple(child) for child in self._call(node, f"{ACCESSIBLE}.GetChildren") or []]

    def _name(self, node):
        return self._call(node, "org.freedesktop.DBus.Properties.Get", ACCESSIBLE, "Name")

    def _role(self, node):
        return self._call(node, f"{ACCESSIBLE}.GetRoleName")

    def _descendants(self, node):
        for child in self._children(node):
            yield child
            yield from self._descendants(child)

    def boxes(self, application):
        """Every box the application named so shows now: {title, texts, buttons}, buttons a list of
        (text, shortcut) in the order the box lays them out."""
        found = []
        for app in self._children(ROOT):
            if self._name(app) != application:
                continue
            for window in self._children(app):
                box = {"title": self._name(window), "texts": [], "buttons": []}
                for node in self._descendants(window):
                    role = self._role(node)
                    if role == "label":
                        box["texts"].append(self._name(node))
                    elif role == "push button":
                        box["buttons"].append((self._name(node),
                                               self._call(node, "org.a11y.atspi.Action.GetKeyBinding", "0")))
                found.append(box)
        return found

    def wait_box(self, application, title, process=None):
        """The box of this title once it shows its buttons."""
        def shown():
            return next((b for b in self.boxes(application) if b["title"] == title and b["buttons"]), None)
        return wait_for(f"the box {title!r} on the accessibility bus", shown, process=process)
