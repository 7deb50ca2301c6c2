"""The real Linux program under the window managers its users run: one row of a table per manager.

Each row starts a private Xvfb, the manager in a session bus of its own with a throw-away home, waits
until it manages the screen, and runs the Linux scenario: the opening about the centre (every step
that reached the screen, from outside, with the probe), the picture on the screen, the three boxes
with their texts as the accessibility bus reads them (the credits on a click, the question on a right press, the farewell), No keeping
the program and Yes ending it with status 0; then a second run whose boxes are closed by a click
on a button and by the No key, ended by Alt+F4. Each box takes the keyboard by itself, and once it
has closed the window has it again. The row gnome_wayland runs GNOME's compositor headless, the
program going through its XWayland.

A manager that is not installed makes its row a skip (exit status 77) that says so. What each
manager does of its own, against which the window can do nothing, is written in its row below.

    test_desktops.py --list             the rows' names
    test_desktops.py --manager NAME ... one row
"""

import argparse
import dataclasses
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile

from quenlow_testkit import (TIMEOUT, Failure, WaitTimeout, Windows, XServer, expected_rectangles, final_rectangle,
                             wait_for)
from quenlow_testkit.picture import reference_pixels

SKIPPED = 77
SCREEN = (1920, 1080)
CENTRE = (SCREEN[0] / 2, SCREEN[1] / 2)
# The first state seen must be smaller than half the full size, or the window did not grow from
# nothing; a manager may show it some steps late (xfwm4 does).
EARLY = (340, 227)
BOX_TOLERANCE = 40
PROGRAM_NAME = "Quenlow"

CREDITS = "This Program is Created by,\nRobin Example. \ne-mail: robin@example.org"
QUESTION = "Do You want to Exit?"
FAREWELL = ("If any bug found please mail to me.\n\nemail: robin@example.org and\n"
            "web address : https://www.example.org/quenlow\n\nThank You. Best of Luck")


@dataclasses.dataclass(frozen=True)
class Manager:
    command: tuple
    # Files written into the throw-away home before it starts: (path in the home, text).
    files: tuple = ()
    environment: tuple = ()
    # The root window's property it sets once it runs (None: none): until then a map request waits
    # in its queue and the window shows late.
    ready: str = "_NET_SUPPORTING_WM_CHECK"
    # It paints the screen itself: what the screen shows follows a change a moment later.
    compositing: bool = False
    # The manager's own doing, which nothing the window declares changes:
    # the least size it gives a floating window as it takes it in (i3's floating_minimum_size);
    floor: tuple = None
    # the least width and height it gives a floating window at every request (herbstluftwm's
    # 32 x 32): a smaller step shows that wide or high, its corner where the step asked;
    least: tuple = None
    # it places a new window itself as it takes it in (herbstluftwm's floatplacement=smart),
    # before the window's own request after the map brings it back to the centre;
    places: bool = False
    # the frame it draws around every window it manages, whatever the window asks: its
    # extents (left, right, top, bottom), a border and a title bar;
    decoration: tuple = None
    # it writes the window's _NET_WM_STATE with only the states it supports, and supports no
    # skip-taskbar (it has no task bar);
    rewrites_state: bool = False
    # the border it keeps around every window it manages, drawn on the window itself;
    border: int = 0
    # it places every new window, boxes too, where it overlaps no other (awesome's no_overlap);
    places_boxes: bool = False
    # GNOME's session on Wayland: the program goes through the compositor's XWayland.
    wayland: bool = False


# awesome's stock configuration, whose rules give every window a border as it takes the window in,
# then that border given back at later moments, as a configuration that runs its rules again does:
# as the window reaches its full size, as a box of its own comes, and as the window has the
# keyboard again after one.
AWESOME_LATE_RULES = f"""
for dir in (os.getenv("XDG_CONFIG_DIRS") or "/etc/xdg"):gmatch("[^:]+") do
  local stock = io.open(dir .. "/awesome/rc.lua")
  if stock then
    stock:close()
    dofile(dir .. "/awesome/rc.lua")
    break
  end
end
local late = 3
local boxed = false
client.connect_signal("property::geometry", function(c)
  if c.name == "Form1" and c.width == {final_rectangle(SCREEN)[2]} and not c.full then
    c.full = true
    c.border_width = late
  end
end)
client.connect_signal("manage", function(c)
  if c.transient_for and c.transient_for.name == "Form1" then
    boxed = true
    c.transient_for.border_width = late
  end
end)
client.connect_signal("focus", function(c)
  if c.name == "Form1" and boxed then c.border_width = late end
end)
"""

HERBSTLUFTWM_AUTOSTART = """#!/bin/sh
/etc/xdg/herbstluftwm/autostart
xprop -root -f _QUENLOW_AUTOSTARTED 32c -set _QUENLOW_AUTOSTARTED 1
"""

MANAGERS = {
    # A minimal configuration: the one Debian installs starts a bar, an applet and a setup wizard.
    # Its defaults stay: floating_minimum_size 75 x 50 among them.
    "i3": Manager(("i3",), files=((".config/i3/config", "font pango:monospace 8\n"),), floor=(75, 50)),
    # dwm applies a window's request for no border only when it next resizes the window itself.
    "dwm": Manager(("dwm",), border=1),
    # It names itself before its rc.lua has run; the rc.lua's tags come later.
    "awesome": Manager(("awesome",), ready="_NET_DESKTOP_NAMES", places_boxes=True),
    # The same, its rules run again late (AWESOME_LATE_RULES).
    "awesome_late": Manager(("awesome",), files=((".config/awesome/rc.lua", AWESOME_LATE_RULES),),
                            ready="_NET_DESKTOP_NAMES", places_boxes=True),
    "xfwm4": Manager(("xfwm4",), compositing=True),
    "mutter": Manager(("mutter", "--x11", "--replace"), compositing=True),
    "kwin_x11": Manager(("kwin_x11", "--replace"), environment=(("QT_QPA_PLATFORM", "xcb"),), compositing=True),
    # No wallpaper: under load fluxbox's wallpaper setter times out and says so in a window that
    # stays over the screen.
    "fluxbox": Manager(("fluxbox",), files=((".fluxbox/overlay", "background: none\n"),)),
    "openbox": Manager(("openbox", "--sm-disable")),
    "icewm": Manager(("icewm",)),
    "jwm": Manager(("jwm",)),
    # Its stock autostart, then a mark on the root once it has run: herbstluftwm names itself
    # before, and a window it takes in before the autostart's rules is tiled.
    "herbstluftwm": Manager(("herbstluftwm",), files=((".config/herbstluftwm/autostart", HERBSTLUFTWM_AUTOSTART),),
                            ready="_QUENLOW_AUTOSTARTED", least=(32, 32), places=True, decoration=(4, 4, 22, 4),
                            places_boxes=True, rewrites_state=True),
    # Its 1 px border is its frame's, around every window, while its bar shows.
    "spectrwm": Manager(("spectrwm",), decoration=(1, 1, 1, 1)),
    "gnome_wayland": Manager(("mutter", "--wayland", "--headless", "--virtual-monitor", f"{SCREEN[0]}x{SCREEN[1]}"),
                             compositing=True, wayland=True),
}


class Skip(Exception):
    pass


def centre(rect):
    x, y, w, h = rect
    return (x + w / 2, y + h / 2)


class Desktop:
    """A screen with a window manager on it, and the program's runs there.

    Everything started is ended on leaving the block; a failing row leaves a screenshot in its
    artifacts folder.
    """

    def __init__(self, config, name, manager):
        self.config = config
        self.name = name
        self.manager = manager
        self.home = tempfile.mkdtemp(prefix="quenlow-desktop-")
        self.artifacts = os.path.join(config.artifacts, name)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.server = None
        self.session = None
        self.processes = []
        self.env = None
        self.windows = None

    def __enter__(self):
        try:
            self._start()
        except BaseException as error:
            self.__exit__(type(error), error, None)
            raise
        return self

    def __exit__(self, kind, value, traceback):
        if kind is not None and self.windows is not None:
            self.windows.screenshot(os.path.join(self.artifacts, "at-failure.png"))
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()
            for stream in (process.stdout, process.stderr):
                if stream:
                    stream.close()
        if self.session is not None and self.session.poll() is None:
            # The session bus, the manager and all it started.
            os.killpg(self.session.pid, signal.SIGTERM)
            try:
                self.session.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.session.pid, signal.SIGKILL)
                self.session.wait()
        if kind is not None:
            self._print_manager_log()
        if self.server is not None:
            self.server.__exit__(kind, value, traceback)
        shutil.rmtree(self.home, ignore_errors=True)
        if kind is None:
            shutil.rmtree(self.artifacts, ignore_errors=True)
        return False

    def _print_manager_log(self):
        path = os.path.join(self.artifacts, "manager.log")
        if os.path.exists(path):
            with open(path, errors="replace") as log:
                said = log.read().strip()
            if said:
                print("--- the window manager said:\n" + said[-3000:], flush=True)

    def _home_environment(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "LANG": "C.UTF-8"}
        for variable, folder in (("XDG_CONFIG_HOME", ".config"), ("XDG_CACHE_HOME", ".cache"),
                                 ("XDG_DATA_HOME", ".local/share"), ("XDG_STATE_HOME", ".local/state")):
            env[variable] = os.path.join(self.home, folder)
            os.makedirs(env[variable], exist_ok=True)
        for path, text in self.manager.files:
            target = os.path.join(self.home, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "w") as f:
                f.write(text)
            if text.startswith("#!"):
                os.chmod(target, 0o755)
        return env

    def _start(self):
        absent = [tool for tool in (self.manager.command[0], "dbus-run-session") if shutil.which(tool) is None]
        if self.manager.wayland and shutil.which("Xwayland") is None:
            absent.append("Xwayland")
        if absent:
            raise Skip(f"{' and '.join(absent)} not installed (scripts/install-deps.sh test installs it)")
        # Imported here, so that the rows can be listed where nothing can run them.
        from quenlow_testkit.accessibility import missing
        why = missing()
        if why:
            raise Skip(f"the boxes cannot be read: {why} (scripts/install-deps.sh test installs it)")
        log = open(os.path.join(self.artifacts, "manager.log"), "w")
        if self.manager.wayland:
            self._start_wayland(log)
        else:
            self._start_x(log)
        log.close()
        self.windows = Windows(self.env)
        # Managing the screen: it holds the redirection of the root's children, and has named
        # itself there where it does.
        wait_for(f"{self.name} to manage the screen", self._managing, TIMEOUT, self.session)

    def _start_x(self, log):
        self.server = XServer(SCREEN, dpi=96)
        self.server.__enter__()
        self.env = self.server.environment(self._home_environment())
        manager_env = dict(self.env)
        manager_env.update(dict(self.manager.environment))
        self.session = subprocess.Popen(["dbus-run-session", "--", *self.manager.command], env=manager_env,
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                        start_new_session=True)

    def _start_wayland(self, log):
        env = self._home_environment()
        env["XDG_RUNTIME_DIR"] = runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700)
        # The compositor runs a command once it has started, with the displays it serves in its
        # environment; this one writes them down and waits to be ended with the session.
        displays = os.path.join(self.home, "displays")
        record = (f'printf "%s\\n%s\\n%s\\n" "$DISPLAY" "$WAYLAND_DISPLAY" "${{XAUTHORITY:-}}" > {displays}.part && '
                  f"mv {displays}.part {displays} && exec sleep infinity")
        self.session = subprocess.Popen(["dbus-run-session", "--", *self.manager.command, "--", "sh", "-c", record],
                                        env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        wait_for("the compositor to start", lambda: os.path.exists(displays), TIMEOUT, self.session)
        with open(displays) as f:
            display, wayland, xauthority = (f.read().split("\n") + ["", "", ""])[:3]
        if not display:
            raise Failure("the compositor started no XWayland")
        env.update(DISPLAY=display, WAYLAND_DISPLAY=wayland)
        if xauthority:
            env["XAUTHORITY"] = xauthority
        self.env = env

    def _managing(self):
        held = subprocess.run([self.config.wmprobe, "held"], env=self.env, capture_output=True).returncode == 0
        if not held or not self.manager.ready:
            return held
        # Set, xprop names its type: "NAME(TYPE) = ..."; unset, "NAME:  not found." or, before
        # anybody interned the name, "no such atom".
        return self.windows.xprop_root(self.manager.ready).startswith(self.manager.ready + "(")

    # -- the program ----------------------------------------------------------------------------

    def start(self, watch, bus=None):
        events = None
        if watch:
            events = os.path.join(self.home, "events.jsonl")
            probe = subprocess.Popen(
                [self.config.probe, "watch", "--name", "Form1", "--picture", self.config.picture_rgb,
                 "--size", f"{self.config.picture_size[0]}x{self.config.picture_size[1]}",
                 "--background", "240,240,240", "--out", events, "--grabs", self.artifacts],
                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.processes.append(probe)
            ready, _, _ = select.select([probe.stdout], [], [], TIMEOUT)
            if not ready or probe.stdout.readline().strip() != b"ready":
                raise Failure("the probe did not start")
        program = subprocess.Popen([self.config.program], env=bus.env() if bus else self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.processes.append(program)
        return program, events

    def wmprobe(self, *args):
        return subprocess.run([self.config.wmprobe, *map(str, args)], env=self.env, capture_output=True,
                              text=True, timeout=TIMEOUT)


def read_events(path):
    result = []
    with open(path) as f:
        for line in f.read().splitlines():
            try:
                result.append(json.loads(line))
            except ValueError:
                pass  # the last line may be half written
    return result


def border_of(windows, window):
    for line in windows.run(["xwininfo", "-id", str(window)]).splitlines():
        key, _, value = line.strip().partition(":")
        if key == "Border width":
            return int(value)
    raise Failure("xwininfo gave no border width")


def inner_rect(windows, window):
    """The window's area inside its border, on the root window."""
    x, y, w, h = windows.geometry(window)  # the outer corner, as xwininfo gives it
    border = border_of(windows, window)
    return (x + border, y + border, w, h)


class Row:
    def __init__(self, config, name):
        self.config = config
        self.name = name
        self.manager = MANAGERS[name]
        self.finals = [tuple(final_rectangle(SCREEN)), tuple(final_rectangle(SCREEN)[:3]) +
                       (final_rectangle(SCREEN)[3] - 1,)]
        self.notes = []

    def note(self, text):
        self.notes.append(text)
        print(f"  {self.name}: {text}", file=sys.stderr, flush=True)

    def run(self):
        from quenlow_testkit.accessibility import Accessibility
        with Desktop(self.config, self.name, self.manager) as d, Accessibility(d.env) as bus:
            self.run_once(d, bus)
            self.alt_f4(d, bus)

    def wait_opened(self, d, program):
        window = d.windows.wait_visible("Form1", process=program)
        self.wait_placed(d, program, window, "the window's full size")
        return window

    def wait_placed(self, d, program, window, what):
        """Waits for the window at the centre at its full size, with no border around it (of its own
        or of a frame's) but the one the manager keeps. The rectangle asked for is the window's outer
        corner, that border inside it."""
        def placed():
            return (d.windows.geometry(window) in self.finals and
                    int(d.wmprobe("border", window).stdout) == self.manager.border)

        try:
            wait_for(f"{what} at the centre without a border", placed, process=program)
        except WaitTimeout as timeout:
            raise Failure(f"{timeout}: the window holds {d.windows.geometry(window)} inside a border of "
                          f"{d.wmprobe('border', window).stdout.strip()} px") from timeout

    # -- the opening ----------------------------------------------------------------------------

    def run_once(self, d, bus):
        program, events = d.start(watch=True, bus=bus)
        window = self.wait_opened(d, program)
        full_width = self.finals[0][2]
        snapshots = wait_for("the probe's snapshot of the full size", lambda: (
            lambda all: all if [e for e in all if e.get("w") == full_width and e.get("viewable")] else None)(
            read_events(events)), process=program)
        # A reparenting manager shows the window only in its frame: a grab the probe took before it
        # had read of the frame is of the frame's first place, not the window's.
        reparented = next((n for n, e in enumerate(snapshots) if e.get("event") == "reparent"), 0)
        self.check_opening([e for e in snapshots[reparented:] if e.get("viewable")], d)
        self.check_picture(d, window)
        self.check_declared(d, window)
        self.boxes(d, bus, program, window)

    def check_opening(self, shown, d):
        floor = self.manager.floor
        # The manager's floor, where it has one, holds the window only until its first request
        # after it took the window in.
        held = []
        while floor and shown and (shown[0]["w"], shown[0]["h"]) == floor:
            held.append(shown.pop(0))
        if held:
            self.note(f"{len(held)} grabs at the manager's least floating size {floor[0]} x {floor[1]} first")
        judged = []
        for e in shown:
            frame = e.get("frame")
            if frame and frame[2] * frame[3] <= 1:
                continue  # a frame not yet grown, through which nothing of the window shows
            judged.append(e)
        if not judged:
            raise Failure("no grab of the window showed it")
        first = judged[0]
        if not (first["w"] < EARLY[0] and first["h"] < EARLY[1]):
            raise Failure(f"first seen at {first['w']} x {first['h']}: it did not grow from nothing ({first})")
        # A reparenting manager moves and sizes its frame first and the window inside a moment
        # later: in between, the frame holds our request (test_linux.py says more).
        steps = [tuple(r) for r in expected_rectangles(SCREEN)]
        corners = {r[:2]: n for n, r in enumerate(steps)}
        sizes_at = {r[2:]: n for n, r in enumerate(steps)}
        least = self.manager.least or (0, 0)

        def at_least(size):
            return (max(size[0], least[0]), max(size[1], least[1]))

        # A manager that places a new window itself shows it first where it chose, at the size it
        # was mapped with (before and after the manager's least size), until the window's own
        # request after the map brings it back.
        if self.manager.places:
            own = []
            while len(judged) > 1 and not self.centred(judged[0]) and \
                    (judged[0]["w"], judged[0]["h"]) in (steps[0][2:], at_least(steps[0][2:])):
                own.append(judged.pop(0))
            if own:
                self.note(f"{len(own)} grabs at the manager's own place {own[0]['x']}, {own[0]['y']} first")
        # Steps smaller than the manager's least size show at that size, their corner where they
        # asked: off the centre by what the manager added.
        def widened_step(e):
            n = corners.get((e["x"], e["y"]))
            return n is not None and (e["w"], e["h"]) == at_least(steps[n][2:]) != steps[n][2:]

        widened = [e for e in judged if widened_step(e)]
        if widened:
            self.note(f"{len(widened)} grabs at the manager's least size {least[0]} x {least[1]}")
        for e in judged:
            if e in widened:
                continue
            # Many managers move the window at once and resize it a moment later: in passing it holds
            # the corner of one step and the size of an earlier one, off the centre by the steps
            # between (on a loaded machine, a few).
            if e is not judged[-1]:
                corner, size = corners.get((e["x"], e["y"])), sizes_at.get((e["w"], e["h"]))
                if corner is not None and size is not None and corner >= size:
                    continue
            if not self.centred(e):
                raise Failure(f"off the centre: {e}")
        widths = [e["w"] for e in judged]
        if widths != sorted(widths):
            raise Failure(f"the window shrank on the way: {widths}")
        # Every size is one of the opening's steps (none of the manager's making), and enough of
        # them were seen to call it a growth; a compositing manager shows one a frame of its own, on
        # a loaded machine few.
        step_sizes = {r[2:] for r in steps} | {f[2:] for f in self.finals}
        foreign = [e for e in judged if (e["w"], e["h"]) not in step_sizes and e not in widened]
        if foreign:
            raise Failure(f"sized otherwise than the opening asked: {foreign[:3]}")
        sizes = {(e["w"], e["h"]) for e in judged}
        if len(sizes) < 3:
            raise Failure(f"only {len(sizes)} sizes of the growth were seen")
        last = judged[-1]
        if "frame" in last and last["frame"] != self.framed([last[k] for k in "xywh"]):
            raise Failure(f"a frame around the window: {last['frame']} around {[last[k] for k in 'xywh']}")
        if not self.manager.compositing:
            # A frame whose inside is smaller than the window clips it: where it does, a grab of
            # the window shows what lies behind. Such a frame holds a step asked for while the
            # window holds the manager's least size, or, at a step, the size before while the
            # window already holds the new one (herbstluftwm sizes the window first).
            clipped = [e for e in shown if self.clipped(e)]
            if clipped:
                self.note(f"{len(clipped)} grabs of the window clipped by its frame, their pixels not checked")
            wrong = [e for e in shown if e["wrong"] and e not in clipped]
            if wrong:
                raise Failure(f"{len(wrong)} of {len(shown)} grabs show other pixels than the picture "
                              f"(grabs in {d.artifacts}): {wrong[:3]}")

    def framed(self, rect):
        """The frame the manager keeps around a window holding `rect`: the window itself where it
        draws none."""
        left, right, top, bottom = self.manager.decoration or (0, 0, 0, 0)
        x, y, w, h = rect
        return [x - left, y - top, w + left + right, h + top + bottom]

    def clipped(self, e):
        frame = e.get("frame")
        if frame is None:
            return False
        inside = self.framed([frame[0], frame[1], e["w"], e["h"]])[2:]
        return frame[2] < inside[0] or frame[3] < inside[1]

    def centred(self, e):
        """Whether a grab shows the window at the centre: the frame's inside, where the frame holds
        another size than the window (it is sized first), else the window."""
        left, right, top, bottom = self.manager.decoration or (0, 0, 0, 0)
        frame = e.get("frame")
        rect = (e["x"], e["y"], e["w"], e["h"])
        if frame is not None and frame[2:] != self.framed(rect)[2:]:
            rect = (frame[0] + left, frame[1] + top, frame[2] - left - right, frame[3] - top - bottom)
        cx, cy = centre(rect)
        slack = 1 + self.manager.border
        return abs(cx - CENTRE[0]) <= slack and abs(cy - CENTRE[1]) <= slack

    def check_picture(self, d, window):
        if self.manager.wayland:
            self.note("the pixels are not checked: a rootless XWayland's root window shows nothing")
            return
        x, y, w, h = inner_rect(d.windows, window)
        expected = os.path.join(d.home, "expected.ppm")
        subprocess.run(["convert", self.config.picture, "-crop", f"{w}x{h}+0+0", "+repage", expected], check=True)
        shot = os.path.join(d.home, "window.ppm")

        def differing():
            # Only the window's part of the screen, uncompressed: on two loaded cores a whole
            # screen as PNG, cropped and compared, took longer than the wait.
            taken = subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", shot],
                                   env=d.windows.env, capture_output=True)
            if taken.returncode != 0:
                return None
            result = subprocess.run(["compare", "-metric", "AE", "-fuzz", "5%", shot, expected, "null:"],
                                    capture_output=True)
            return int(float(result.stderr.split()[0]))

        # A compositing manager shows the last change a moment after it was made.
        try:
            wait_for("the screen to show the picture unscaled in the window", lambda: differing() == 0,
                     timeout=2 * TIMEOUT)
        except Failure:
            raise Failure(f"{differing()} pixels of the window differ from the picture's top-left {w} x {h}")

    def check_declared(self, d, window):
        state = d.windows.xprop(window, "_NET_WM_STATE")
        if self.manager.rewrites_state:
            if "_NET_WM_STATE_SKIP_TASKBAR" in d.windows.xprop_root("_NET_SUPPORTED"):
                raise Failure("the manager supports skip-taskbar, but the row says it drops it")
            states = state.partition("=")[2].strip() or "none"
            self.note(f"the manager wrote the window's states as {states}: it has no task bar")
        elif "_NET_WM_STATE_SKIP_TASKBAR" not in state:
            raise Failure(f"a task-bar entry: {state.strip()}")
        info = d.windows.run(["xwininfo", "-id", str(window)])
        if "Override Redirect State: no" not in info:
            raise Failure("an override-redirect window")
        border = border_of(d.windows, window)
        if border != self.manager.border:
            raise Failure(f"a border of {border} px on the window")
        if border:
            self.note(f"the manager's own {border} px border stays around the window")
        clients = d.windows.managed()
        if clients is not None and window not in clients:
            raise Failure("not among the manager's clients")

    # -- the boxes ------------------------------------------------------------------------------

    def box(self, d, bus, program, window, title, text):
        box = d.windows.wait_visible(title, process=program)
        if hex(window) not in d.windows.xprop(box, "WM_TRANSIENT_FOR"):
            raise Failure(f"the box {title!r} is not the window's")
        wait_for(f"the box {title!r} above the window", lambda: d.wmprobe("above", box, window).returncode == 0,
                 process=program)
        wait_for(f"the box {title!r} to have the keyboard", lambda: d.windows.focused() == box, process=program)

        def centred():
            (bx, by), (wx, wy) = centre(d.windows.geometry(box)), centre(d.windows.geometry(window))
            return abs(bx - wx) <= BOX_TOLERANCE and abs(by - wy) <= BOX_TOLERANCE

        if self.manager.places_boxes:
            if not centred():
                self.note(f"the manager placed the box {title!r} at {d.windows.geometry(box)[:2]}")
        else:
            try:
                wait_for(f"the box {title!r} centred on the window", centred, process=program)
            except Failure:
                raise Failure(f"not centred: box {d.windows.geometry(box)}, window {d.windows.geometry(window)}")
        shown = bus.wait_box(PROGRAM_NAME, title, program)
        if shown["texts"] != [text]:
            raise Failure(f"the box {title!r} says {shown['texts']}")
        return box

    def closed(self, d, program, window, title, how):
        """Waits for the box to close, and for the window to have the keyboard again: X's input focus
        on the window itself or on the frame a manager keeps it in."""
        d.windows.wait_gone(title, process=program)
        try:
            wait_for(f"the window to have the keyboard again once {title!r} was closed by {how}",
                     lambda: d.windows.focused() == window, process=program)
        except WaitTimeout as timeout:
            raise Failure(f"{timeout}: the keyboard is on {d.windows.focused()}") from timeout
        # A border the manager gave back meanwhile grew outwards: the window itself stayed.
        if d.windows.geometry(window) not in self.finals:
            raise Failure(f"the window moved: {d.windows.geometry(window)}")
        self.wait_placed(d, program, window, f"the window after {title!r} was closed by {how}")

    @staticmethod
    def click_button(d, box, from_right):
        """Clicks a box's button, counted from the right (as test_linux.py: Qt's style lays them out
        right-aligned at the bottom, about 90 px apart, the last about 49 px from the box's right edge)."""
        x, y, w, h = d.windows.geometry(box)
        d.windows.xdotool("mousemove", x + w - 49 - 90 * from_right, y + h - 23, "click", "1")

    def boxes(self, d, bus, program, window):
        x, y = map(int, CENTRE)
        d.windows.xdotool("mousemove", x, y, "click", "1")
        self.box(d, bus, program, window, PROGRAM_NAME, CREDITS)
        d.windows.xdotool("key", "Return")
        self.closed(d, program, window, PROGRAM_NAME, "Return")

        d.windows.xdotool("mousemove", x - 100, y - 50, "mousedown", "3", "mouseup", "3")
        self.box(d, bus, program, window, "Exit", QUESTION)
        d.windows.xdotool("key", "Escape")  # No
        self.closed(d, program, window, "Exit", "Escape")

        d.windows.xdotool("mousemove", x + 100, y + 50, "mousedown", "3", "mouseup", "3")
        self.box(d, bus, program, window, "Exit", QUESTION)
        d.windows.xdotool("key", "Return")  # Yes, the default button
        self.box(d, bus, program, window, "Thank You", FAREWELL)
        if program.poll() is not None:
            raise Failure("the program ended before the farewell was closed")
        d.windows.xdotool("key", "Return")
        self.ended_cleanly(program, "Yes and the farewell")

    def alt_f4(self, d, bus):
        """A second run: boxes closed by the mouse and by the No key, then Alt+F4, which acts on the
        window only if it has the keyboard back: the manager turns it into a close, or, where it leaves
        the key alone, the program does."""
        program, _ = d.start(watch=False, bus=bus)
        window = self.wait_opened(d, program)
        x, y = map(int, CENTRE)
        d.windows.xdotool("mousemove", x, y, "click", "1")
        self.click_button(d, self.box(d, bus, program, window, PROGRAM_NAME, CREDITS), 0)
        self.closed(d, program, window, PROGRAM_NAME, "a click on OK")

        d.windows.xdotool("mousemove", x - 100, y - 50, "mousedown", "3", "mouseup", "3")
        self.box(d, bus, program, window, "Exit", QUESTION)
        d.windows.xdotool("key", "n")
        self.closed(d, program, window, "Exit", "the No key")

        d.windows.xdotool("mousemove", x + 100, y + 50, "mousedown", "3", "mouseup", "3")
        self.click_button(d, self.box(d, bus, program, window, "Exit", QUESTION), 0)
        self.closed(d, program, window, "Exit", "a click on No")

        d.windows.xdotool("mousemove", x, y, "key", "alt+F4")
        self.ended_cleanly(program, "Alt+F4")

    @staticmethod
    def ended_cleanly(program, how):
        try:
            status = program.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end on {how}")
        errors = program.stderr.read().decode(errors="replace")
        if status != 0 or errors:
            raise Failure(f"{how} ended the program with status {status}: {errors}")


class Config:
    def __init__(self, args):
        self.program = args.program
        self.probe = args.probe
        self.wmprobe = args.wmprobe
        self.picture = args.picture
        self.artifacts = args.artifacts
        os.makedirs(self.artifacts, exist_ok=True)
        self.scratch = tempfile.mkdtemp(prefix="quenlow-picture-")
        self.picture_size, self.picture_rgb = reference_pixels(args.picture, self.scratch)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--manager", choices=sorted(MANAGERS))
    parser.add_argument("--program")
    parser.add_argument("--probe")
    parser.add_argument("--wmprobe")
    parser.add_argument("--picture")
    parser.add_argument("--artifacts")
    args = parser.parse_args()
    if args.list:
        print(";".join(MANAGERS), end="")
        return 0
    config = Config(args)
    try:
        Row(config, args.manager).run()
    except Skip as why:
        print(f"SKIP {args.manager}: {why}", flush=True)
        return SKIPPED
    finally:
        shutil.rmtree(config.scratch, ignore_errors=True)
    print(f"PASS {args.manager}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
