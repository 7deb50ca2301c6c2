"""What the Wine tests run on: a fresh 32-bit prefix, a private X display that x11_watch reports
on, and one session of a Windows program on it, cleaned up however the case ends.

There is no window manager, so Wine places and stacks its windows itself (the prefix says
Managed=N) and x11_watch sees every window as a child of the root. Everything is awaited on
events (x11_watch's lines, the process's end) or polled with generous time limits, since Wine
starts slowly on a loaded machine. A box that Wine leaves without X's focus is clicked, as a
user would, and counted (Display.box_keys). On a failure the screen, the window events and
Wine's output are kept in the artifacts folder; QUENLOW_WINEDEBUG (e.g. "+msg,+dialog")
replaces WINEDEBUG=-all when a failure needs Wine's own trace.
"""

import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

from quenlow_testkit import Failure, WaitTimeout, XServer, wait_for

SCREEN = (1280, 1024)
# Generous: Wine's first start in a prefix, on a shared 2-core machine, can take long.
START_TIMEOUT = 120.0
STEP_TIMEOUT = 60.0
# A box has X's focus a few milliseconds after it maps, 22 ms at most in 10 runs on two busy
# cores; one without it after this long has lost it for good (see Display.box_keys).
FOCUS_GRACE = 5.0


def wine_environment(prefix, display=None):
    env = dict(os.environ)
    env.update(WINEPREFIX=str(prefix), WINEARCH="win32", WINEDEBUG=os.environ.get("QUENLOW_WINEDEBUG", "-all"),
               # No prompt to install Mono or Gecko, which nothing here needs.
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    if display is not None:
        env["DISPLAY"] = display
    return env


def need_tools(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        sys.exit("missing tools: %s (scripts/install-deps.sh installs them)" % " ".join(missing))


def run_checked(command, env, timeout, what):
    result = subprocess.run(command, env=env, timeout=timeout, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit("%s failed with status %d:\n%s" % (what, result.returncode, result.stdout))
    return result.stdout


def make_prefix(prefix):
    need_tools("wine", "wineboot", "wineserver")
    prefix = Path(prefix)
    env = wine_environment(prefix)
    stop_prefix(prefix)
    shutil.rmtree(prefix, ignore_errors=True)
    prefix.parent.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    run_checked(["wineboot", "--init"], env, 600, "wineboot --init")
    run_checked(["wineserver", "-w"], env, 600, "wineserver -w")
    # Debian's fonts-wine, where the boxes look for Tahoma and MS Sans Serif.
    fonts = prefix / "drive_c" / "windows" / "Fonts"
    fonts.mkdir(parents=True, exist_ok=True)
    for font in Path("/usr/share/wine/fonts").glob("*.ttf"):
        shutil.copy(font, fonts / font.name)
    # Without a window manager a managed window waits in vain for one, and every box
    # would take about 2 s to close.
    run_checked(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                 "/t", "REG_SZ", "/d", "N", "/f"], env, 300, "wine reg add")
    run_checked(["wineserver", "-w"], env, 600, "wineserver -w")
    print("prefix %s ready in %.1f s" % (prefix, time.monotonic() - started))


def stop_prefix(prefix):
    if shutil.which("wineserver") and Path(prefix).exists():
        subprocess.run(["wineserver", "-k"], env=wine_environment(prefix), timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Window:
    def __init__(self, wid, x, y, w, h):
        self.id = wid
        self.rect = (x, y, w, h)
        self.name = ""
        self.mapped = False
        self.destroyed = False
        self.first_map = None  # the rectangle when it was first mapped
        self.mapped_at = None  # when it was last mapped, in the watcher's milliseconds
        # (time in ms, rectangle, mapped) after each change
        self.history = [(None, self.rect, False)]


class Display:
    """Xvfb, x11_watch reading it, and the state of its windows from the watcher's lines."""

    def __init__(self, watch, artifacts, name):
        self.artifacts = Path(artifacts)
        self.name = name
        self.lines = []
        self.windows = {}
        self.root = None
        self.focus = None  # where X's input focus is, as the watcher last found it
        self.focus_stamp = None  # and when it found it there, in the watcher's milliseconds
        self.focus_delays = []  # for each box that got the focus, how long after its map, in ms
        self.boxes = 0  # boxes answered from the keyboard
        self.rescues = 0  # of them, those that had to be clicked first
        self.changed = threading.Condition()
        self.server = XServer(SCREEN, dpi=96).__enter__()
        self.display = self.server.display
        self.watch = None
        try:
            self.watch = subprocess.Popen([watch], env=dict(os.environ, DISPLAY=self.display),
                                          stdout=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL,
                                          start_new_session=True)
            self.reader = threading.Thread(target=self._read, daemon=True)
            self.reader.start()
            self.wait_for("x11_watch to listen", lambda: any(l.endswith(" ready") for l in self.lines), 30)
        except BaseException as error:
            self.close(type(error))
            raise

    def _read(self):
        for line in self.watch.stdout:
            line = line.rstrip("\n")
            with self.changed:
                self.lines.append(line)
                self._apply(line)
                self.changed.notify_all()

    def _apply(self, line):
        parts = line.split(" ", 3)
        if len(parts) < 3:
            return
        stamp, kind, wid = float(parts[0]), parts[1], int(parts[2])
        if kind == "focus":
            self.focus, self.focus_stamp = wid, stamp
            return
        if kind == "root":
            self.root = wid
            return
        if kind == "create":
            x, y, w, h = map(int, parts[3].split())
            self.windows[wid] = Window(wid, x, y, w, h)
            return
        window = self.windows.get(wid)
        if window is None:
            return
        if kind == "configure":
            window.rect = tuple(map(int, parts[3].split()))
        elif kind == "map":
            window.mapped = True
            window.mapped_at = stamp
            if window.first_map is None:
                window.first_map = window.rect
        elif kind == "unmap":
            window.mapped = False
        elif kind == "destroy":
            window.destroyed = True
            window.mapped = False
        elif kind == "name":
            window.name = parts[3] if len(parts) > 3 else ""
            return
        elif kind.startswith("focus-"):
            return  # kept in the log for a failure's record; the "focus" lines say where it is
        window.history.append((stamp, window.rect, window.mapped))

    def wait_for(self, what, condition, timeout=STEP_TIMEOUT):
        """Waits on the watcher's lines: each one wakes the wait at once."""
        with self.changed:
            return wait_for(what, condition, timeout, interval=0.5, pause=self.changed.wait)

    def window(self, name, alive=True):
        """The newest window with this WM_NAME (and, with alive, not destroyed)."""
        with self.changed:
            found = [w for w in self.windows.values()
                     if w.name == name and not (alive and w.destroyed)]
            return found[-1] if found else None

    def wait_window(self, name, timeout=STEP_TIMEOUT):
        log('waiting for "%s"' % name)
        return self.wait_for('a mapped window named "%s"' % name,
                             lambda: (lambda w: w if w and w.mapped else None)(self.window(name)), timeout)

    def tool(self, *command, timeout=30):
        return self.server.windows.run(list(command), timeout=timeout)

    def focused(self):
        with self.changed:
            return self.focus

    def wait_focus(self, window, timeout=STEP_TIMEOUT):
        # Keys go where X's input focus is; Wine moves it to a window once the window is active.
        self.wait_for('"%s" to get the keyboard focus' % window.name, lambda: self.focus == window.id, timeout)

    def key(self, window, key):
        self.wait_focus(window)
        self.type(key)

    def type(self, key):
        log("key %s" % key)
        self.tool("xdotool", "key", key)

    def box_keys(self, box, key):
        """Types key into a box once the box can take it, as a user would.

        Under load Wine 8 sometimes leaves X's focus where it was when a box opens, on the owner or
        on the root: its request for the focus carries a time older than X's last focus change,
        and X ignores it. A bare program that only calls MessageBoxW loses it too (the box_focus
        case). The box is Windows' active window all the same, and Wine hands it every key that
        reaches one of Wine's windows. So, as a user would, the box is clicked, which puts the
        pointer over it, and typed into; without a window manager the click brings no focus, as
        Wine does not ask again for a window already active. The rescue is counted, and a box that
        then ignores the key fails the caller's wait for its effect, as before.
        """
        self.boxes += 1
        self.wait_for('the "%s" box to be mapped' % box.name, lambda: box.mapped)
        try:
            self.wait_focus(box, FOCUS_GRACE)
            with self.changed:
                self.focus_delays.append(self.focus_stamp - box.mapped_at)
        except WaitTimeout:
            with self.changed:
                check(box.mapped, 'the "%s" box went before it was answered' % box.name)
                where = self.focus
            self.rescues += 1
            log('rescue %d: "%s" has been mapped %.0f s without the focus (X has it on %s); clicking it'
                % (self.rescues, box.name, FOCUS_GRACE, self._named(where)))
            # A message box's text is a static control that passes the press to the dialog,
            # which does nothing with it: no button is pressed, and the caption starts no move.
            x, y, w, h = box.rect
            self.click(x + w // 2, y + h // 3, 1)
        self.type(key)

    def _named(self, window):
        with self.changed:
            known = self.windows.get(window)
            if window == self.root:
                return "the root"
            return '"%s" (%s)' % (known.name, window) if known is not None else str(window)

    def click(self, x, y, button):
        # XTEST requests are handled in order, so the press lands where the pointer went.
        self.tool("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def screenshot(self):
        """The whole screen as (width, height, RGB bytes)."""
        data = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8",
                               "ppm:-"], capture_output=True, timeout=60, check=True).stdout
        return read_ppm(data)

    def keep(self, wine_log):
        self.artifacts.mkdir(parents=True, exist_ok=True)
        stem = self.artifacts / self.name
        try:
            subprocess.run(["import", "-display", self.display, "-window", "root",
                            str(stem) + "-screen.png"], timeout=60)
        except (subprocess.SubprocessError, OSError) as error:
            print("no screenshot: %s" % error)
        with self.changed:
            Path(str(stem) + "-x11.log").write_text("\n".join(self.lines) + "\n")
        if wine_log is not None and wine_log.exists():
            shutil.copy(wine_log, str(stem) + "-wine.log")
        print("kept the screen and the logs in %s-*" % stem)

    def close(self, failure=None):
        """Ends the watcher and the server; with failure (an exception type), Xvfb's stderr is shown."""
        if self.watch is not None and self.watch.poll() is None:
            os.killpg(self.watch.pid, signal.SIGTERM)
            try:
                self.watch.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.watch.pid, signal.SIGKILL)
                self.watch.wait()
        self.server.__exit__(failure, None, None)


def read_ppm(data):
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at:at + width * height * 3]


class Session:
    """One run of Quenlow.exe (or exe) on a display of its own, cleaned up however the test ends."""

    def __init__(self, args, case, dpi=96, exe=None, arguments=()):
        self.args = args
        self.case = case
        self.dpi = dpi
        self.exe = Path(exe or args.exe)
        self.arguments = [str(a) for a in arguments]
        self.prefix = Path(args.prefix)
        self.wine_log = Path(args.artifacts) / (case + "-wine.out")
        self.display = None
        self.process = None

    def __enter__(self):
        Path(self.args.artifacts).mkdir(parents=True, exist_ok=True)
        self.log = open(self.wine_log, "w")
        self.display = Display(self.args.watch, self.args.artifacts, self.case)
        try:
            env = wine_environment(self.prefix, self.display.display)
            # Every case says which resolution it runs at, whatever the case before it left.
            run_checked(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                         "/t", "REG_DWORD", "/d", str(self.dpi), "/f"], env, STEP_TIMEOUT, "wine reg add")
            self.process = subprocess.Popen(["wine", str(self.exe), *self.arguments], env=env,
                                            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                            start_new_session=True)
        except BaseException as error:
            self.__exit__(type(error), error, None)
            raise
        return self

    def exit_status(self, timeout=STEP_TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("Quenlow.exe still runs %.0f s later" % timeout) from None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def __exit__(self, kind, value, trace):
        env = wine_environment(self.prefix, self.display.display)
        if self.display.boxes:
            delays = sorted(self.display.focus_delays)
            log("%s: %d focus rescue%s in %d boxes%s" % (
                self.exe.name, self.display.rescues, "" if self.display.rescues == 1 else "s", self.display.boxes,
                "; the others had the focus %.0f ms after their map at the median, %.0f ms at most"
                % (delays[len(delays) // 2], delays[-1]) if delays else ""))
        try:
            if kind is not None:
                self.display.keep(self.wine_log)
            if self.running():
                subprocess.run(["wineserver", "-k"], env=env, timeout=60)
                self.process.wait(timeout=60)
            # Wine's own helper processes end a little after the program; the next test
            # must find the prefix idle.
            log("waiting for the wineserver to end")
            try:
                subprocess.run(["wineserver", "-w"], env=env, timeout=120)
            except subprocess.TimeoutExpired:
                subprocess.run(["wineserver", "-k"], env=env, timeout=60)
        finally:
            self.log.close()
            self.display.close(kind)
            log("cleaned up")
        return False


STARTED = time.monotonic()


def log(message):
    print("[%6.1f s] %s" % (time.monotonic() - STARTED, message), flush=True)


def check(condition, message):
    if not condition:
        raise Failure(message)

