"""The real Linux program under faults made from outside, on a private Xvfb display.

Run by CTest beside test_robustness.py, without and with a window manager: the X server killed
at moments across the end of the opening, when the boxes' Qt starts, at each step of Qt's
connection, and as Qt draws its first box; Qt's connection gone before the program's own, the
server after; the display gone before the window is made; a broken library under Qt's xcb
plugin; X resource densities that are none; no /proc, with a library planted where a relative
path would reach; a signal while the run-time error box shows. Whatever the fault, the program
ends with a status (never by a signal), says one line or none, and leaves no process.

The libraries of the tests' own that some cases need come from CTest's environment:
QUENLOW_PLANTED_LIBRARY, QUENLOW_FAILING_BOX, QUENLOW_STOP_AT_CONNECT_LIBRARY and
QUENLOW_STOP_AT_BOX_IMAGE_LIBRARY.
"""

import glob
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_linux as linux  # noqa: E402
from harness import Failure, wait_for  # noqa: E402
from test_linux import FINAL_96, SCREEN_CENTRE, press, session, wait_opened  # noqa: E402
from test_robustness import key_to, preloading, stopped, thread_names  # noqa: E402

TAG = "QUENLOW_FAULT_TAG"
LOST = "lost the connection to the X display"
BOX_FAILED = "run-time error 7: The message box could not be shown"


def tagged(tag):
    """The processes whose environment carries this tag, the program and whatever it started: their
    names by their ids."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"{TAG}={tag}".encode() in f.read().split(b"\0"):
                    with open(f"/proc/{pid}/comm") as comm:
                        found[int(pid)] = comm.read().strip()
        except OSError:  # gone meanwhile, or a zombie
            pass
    return found


# Where no session bus is set (as here), Qt's D-Bus has libdbus start one for the display, which
# stays until the display ends: that is the desktop's, not the program's.
SESSION_BUS = {"dbus-launch", "dbus-daemon"}


def mapped(pid, name):
    """Whether the process has a file of this name mapped."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            return any(line.rstrip().endswith("/" + name) for line in f)
    except OSError:
        return False


class Run:
    """One start of the program with a tag of its own in its environment."""

    def __init__(self, test, s, env=None):
        self.test = test
        self.s = s
        self.tag = uuid.uuid4().hex
        self.env = {TAG: self.tag, **(env or {})}

    def start(self, argv=None):
        if argv is None:
            return self.s.start(self.env)
        environment = dict(self.s.env)
        environment.update(self.env)
        self.s.program = subprocess.Popen(argv, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.s.processes.append(self.s.program)
        return self.s.program

    def ends(self, status, lines, says=None):
        """Checks how the program ended: its status, its stderr's lines (one of `says` in each,
        where given), and that nothing it started is left behind."""
        got, errors = self.s.wait_exit()
        said = errors.splitlines()
        self.test.assertEqual(got, status, f"status {got} (a negative one is a signal): {errors!r}")
        self.test.assertEqual(len(said), lines, errors)
        for line in said:
            self.test.assertTrue(any(what in line for what in says or [""]), errors)
        try:
            wait_for("no process of the program's to be left",
                     lambda: not set(tagged(self.tag).values()) - SESSION_BUS)
        except Failure:
            self.test.fail(f"left behind: {tagged(self.tag)}")
        return said

    def left_nothing(self):
        """Once the block is left: no Xvfb, and nothing the program started, not even a session
        bus started for the display."""
        self.test.assertIsNotNone(self.s.server.process.poll(), "Xvfb is still running")
        try:
            wait_for("nothing started for the display to be left", lambda: not tagged(self.tag))
        except Failure:
            self.test.fail(f"left behind once the display had gone: {tagged(self.tag)}")


class ServerKilled(unittest.TestCase):
    # The boxes' Qt starts by itself when the opening is over: the library is loaded on a
    # thread, Qt's xcb plugin under it, and Qt connects. Each moment is caught with the program
    # stopped (SIGSTOP), so that the kill comes just there however fast this machine is; the
    # offsets after the opening's end, with the program running, fall wherever they fall.
    def moments(self):
        def opened(s):
            return s.geometry(s.window) in FINAL_96

        def boxes_library(s):
            return mapped(s.program.pid, "libquenlow_boxes.so")

        def xcb_plugin(s):
            return mapped(s.program.pid, "libqxcb.so")

        def qt_connected(s):
            return "QXcbEventQueue" in thread_names(s.program.pid)

        events = {"the opening's end": opened, "the boxes library loaded": boxes_library,
                  "Qt's xcb plugin loaded": xcb_plugin, "Qt connected": qt_connected}
        for name, event in events.items():
            yield name, event, None
        for offset in (0.0, 0.02, 0.05, 0.1, 0.15, 0.2, 0.3, 0.5):
            yield f"{offset * 1000:.0f} ms after the opening's end", opened, offset

    def test_killed_across_the_end_of_the_opening_it_ends_with_one_line_and_status_1(self):
        for name, event, offset in self.moments():
            with self.subTest(name):
                with session(self, watch=False) as s:
                    run = Run(self, s)
                    run.start()
                    s.window = s.wait_visible("Form1")
                    wait_for(name, lambda: event(s), interval=0.005, process=s.program)
                    server = s.server.process
                    if offset is None:
                        s.signal(signal.SIGSTOP)
                    else:
                        time.sleep(offset)
                    server.kill()
                    server.wait(timeout=30)
                    if offset is None:
                        s.signal(signal.SIGCONT)
                    # Lost by the program's own connection or by Qt's, or Qt could not connect:
                    # whichever it is, the display has gone.
                    said = run.ends(1, 1, [LOST])
                    print(f"\n  {name}: {said[0]}", file=sys.stderr)
                run.left_nothing()


def sanitized():
    """Whether the program is built with AddressSanitizer (the asan preset runs these too)."""
    return "libasan" in subprocess.run(["ldd", linux.CONFIG.program], capture_output=True, text=True).stdout


def kill_server(s):
    server = s.server.process
    server.kill()
    server.wait(timeout=30)


def waiting_in_poll(pid):
    """Whether the process's main thread sleeps in poll(), as the program does while it waits for
    its own connection to the display to hang up."""
    try:
        with open(f"/proc/{pid}/wchan") as f:
            return f.read().strip() == "do_sys_poll"
    except OSError:
        return False


class ServerKilledAsQtConnects(unittest.TestCase):
    # The moments the sweep can only fall near, made exact: the program stops itself at one step
    # of Qt's connection (a library preloaded into it), the server is killed, and it goes on.
    MOMENTS = {
        # Qt cannot connect, and would abort.
        "before Qt's Xlib Display opens": "before",
        # Inside the opening, Xlib's own first requests find the connection gone, before Qt has
        # put its handler in place: Xlib's would print its line and exit().
        "once Xlib has connected, inside the opening": "connected",
        # Qt's first requests find the connection gone, and its xcb plugin would crash reading
        # their replies.
        "once the Display has opened": "after",
    }

    def start(self, s, step):
        library = os.environ.get("QUENLOW_STOP_AT_CONNECT_LIBRARY")
        self.assertTrue(library, "QUENLOW_STOP_AT_CONNECT_LIBRARY names no library")
        run = Run(self, s, preloading(library, QUENLOW_STOP_AT_CONNECT=step))
        run.start()
        s.wait_visible("Form1")
        wait_for("the program to stop as Qt connects", lambda: stopped(s.program.pid), process=s.program)
        return run

    def test_killed_at_each_step_of_qts_connection_it_ends_with_one_line_and_status_1(self):
        for name, step in self.MOMENTS.items():
            with self.subTest(name):
                with session(self, watch=False) as s:
                    run = self.start(s, step)
                    kill_server(s)
                    s.signal(signal.SIGCONT)
                    said = run.ends(1, 1, [LOST])
                    print(f"\n  {name}: {said[0]}", file=sys.stderr)
                run.left_nothing()

    # The server closes its clients one by one as it goes, so Qt's connection can be gone while
    # the program's own still looks alive. Here Qt's is refused or broken (the library again),
    # the program goes on until it waits for its own to hang up, and only then is the server
    # killed (the program stopped meanwhile, so that the kill lands within its wait).
    def test_qts_connection_gone_first_and_the_server_after_it_ends_with_one_line_and_status_1(self):
        cases = {
            # Qt cannot connect, and would abort.
            "Qt's connection refused": "refused",
            # Qt's first requests fail, and its xcb plugin crashes reading their replies.
            "Qt's connection broken once made": "broken",
        }
        for name, step in cases.items():
            with self.subTest(name):
                with session(self, watch=False) as s:
                    run = self.start(s, step)
                    s.signal(signal.SIGCONT)
                    # Before its wait, the program would end at once: by a signal, or saying
                    # that Qt could not start.
                    wait_for("the program to wait for its own connection to hang up, or to end",
                             lambda: s.program.poll() is not None or waiting_in_poll(s.program.pid),
                             interval=0.005)
                    s.signal(signal.SIGSTOP)
                    kill_server(s)
                    s.signal(signal.SIGCONT)
                    said = run.ends(1, 1, [LOST])
                    print(f"\n  {name}: {said[0]}", file=sys.stderr)
                run.left_nothing()


class ServerKilledAsABoxIsDrawn(unittest.TestCase):
    # Once Qt has started: the program stops itself as Qt asks the server for the shared memory
    # of the first box's image (a library preloaded into it), the server is killed, and it goes
    # on. The request fails with Qt's connection, and Qt would warn of it before the program's
    # line.
    def test_killed_as_the_first_box_is_drawn_it_ends_with_one_line_and_status_1(self):
        library = os.environ.get("QUENLOW_STOP_AT_BOX_IMAGE_LIBRARY")
        self.assertTrue(library, "QUENLOW_STOP_AT_BOX_IMAGE_LIBRARY names no library")
        with session(self, watch=False) as s:
            run = Run(self, s, preloading(library))
            run.start()
            wait_opened(s)
            press(s, 3)
            wait_for("the program to stop as Qt draws the question", lambda: stopped(s.program.pid),
                     process=s.program)
            kill_server(s)
            s.signal(signal.SIGCONT)
            run.ends(1, 1, [LOST])
        run.left_nothing()


class BrokenLibraryUnderQt(unittest.TestCase):
    # A library that only Qt's xcb plugin needs, not the program itself, first on the library
    # path and broken: Qt cannot start, and would abort. The program goes on without boxes; the
    # first box it needs cannot be shown, and the run ends by its policy.
    LIBRARY = "libxcb-image.so.0"

    def test_without_qt_the_first_box_needed_ends_the_run_with_one_line_and_status_1(self):
        program = subprocess.run(["ldd", linux.CONFIG.program], capture_output=True, text=True).stdout
        self.assertNotIn(self.LIBRARY, program, "the program itself needs the library")
        folder = tempfile.mkdtemp(prefix="quenlow-broken-")
        # Not an ELF file at all: the dynamic loader stops at it. (One of another class or machine
        # it would pass over, to the real one further on.)
        with open(os.path.join(folder, self.LIBRARY), "wb") as f:
            f.write(b"This is no library.\n" * 200)

        def loaded_without_qt(s):
            # The loader thread has ended and Qt was never started; nothing is said.
            wait_for("the boxes library to be loaded",
                     lambda: mapped(s.program.pid, "libquenlow_boxes.so") and len(thread_names(s.program.pid)) == 1,
                     process=s.program)

        def right_press_once_opened(s):
            wait_opened(s)
            loaded_without_qt(s)
            press(s, 3)

        def click_while_growing(s):
            window = s.wait_visible("Form1")
            wait_for("the window to be 100 pixels wide", lambda: s.geometry(window)[2] >= 100)
            press(s, 1)

        cases = {
            "a right press once the library is loaded": (right_press_once_opened, 1, 1),
            "a click while the window grows": (click_while_growing, 1, 1),
            # No box needed: nothing said, and SIGTERM ends the run as ever.
            "no click, then SIGTERM": (lambda s: (wait_opened(s), loaded_without_qt(s),
                                                  s.signal(signal.SIGTERM)), 0, 0),
        }
        try:
            for name, (act, status, lines) in cases.items():
                with self.subTest(name):
                    with session(self, watch=False) as s:
                        run = Run(self, s, {"LD_LIBRARY_PATH": folder})
                        run.start()
                        act(s)
                        run.ends(status, lines, [BOX_FAILED])
                    run.left_nothing()
        finally:
            subprocess.run(["rm", "-rf", folder])


class Densities(unittest.TestCase):
    # What a resource says is believed only between 48 and 480 dpi; anything else is taken as
    # 96, as when nothing is said. Qt reads Xft.dpi for its boxes too.
    GARBAGE = ["inf", "nan", "1e9", "0", "-96", "20000", "abc", "47", "481"]

    def test_a_density_that_is_none_opens_the_window_at_96_dpi_and_yes_ends_the_run(self):
        for value in self.GARBAGE:
            with self.subTest(dpi=value):
                with session(self, watch=False, resources=f"Xft.dpi:\t{value}\n") as s:
                    run = Run(self, s)
                    run.start()
                    # At the size 96 dpi gives, centred.
                    wait_opened(s)
                    press(s, 3)
                    key_to(s, s.wait_visible("Exit"), "Return")
                    key_to(s, s.wait_visible("Thank You"), "Return")
                    run.ends(0, 0)
                run.left_nothing()


class NoProc(unittest.TestCase):
    # Without /proc the program cannot read where it is, so it has no place to load its boxes
    # library from; a relative path would be the working folder's. A library planted there
    # leaves a mark if it is ever loaded.
    def test_without_proc_no_library_is_loaded_and_the_first_box_ends_the_run(self):
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("this machine makes no mount namespace (unshare -m needs root)")
        if sanitized():
            self.skipTest("AddressSanitizer cannot start without /proc")
        planted = os.environ.get("QUENLOW_PLANTED_LIBRARY")
        self.assertTrue(planted, "QUENLOW_PLANTED_LIBRARY names no library")
        real = glob.glob(os.path.join(os.path.dirname(linux.CONFIG.program), "..", "lib", "*", "quenlow",
                                      "libquenlow_boxes.so"))
        self.assertEqual(len(real), 1, real)
        relative = os.path.relpath(real[0], os.path.dirname(linux.CONFIG.program))
        with session(self, watch=False) as s:
            work = os.path.join(s.tmp, "work")
            os.makedirs(work)
            at = os.path.normpath(os.path.join(work, relative))
            os.makedirs(os.path.dirname(at), exist_ok=True)
            subprocess.run(["cp", planted, at], check=True)
            mark = os.path.join(s.tmp, "planted-library-ran")
            run = Run(self, s, {"QUENLOW_PLANTED_MARK": mark})
            run.start(["unshare", "-m", "sh", "-c", 'mount -t tmpfs none /proc && cd "$1" && exec "$2"', "sh", work,
                       linux.CONFIG.program])
            wait_opened(s)
            press(s, 3)
            run.ends(1, 1, [BOX_FAILED])
            self.assertFalse(os.path.exists(mark), "the library planted under the working folder was loaded")
        run.left_nothing()


class SignalInTheErrorBox(unittest.TestCase):
    # The first box cannot be shown (a library preloaded into the program fails it), so the run
    # ends with the run-time error box. A signal or the window manager's close while it shows ends
    # the run with the failed run's status.
    def test_sigterm_while_the_error_box_shows_ends_with_status_1(self):
        if sanitized():
            self.skipTest("AddressSanitizer looks up its interceptors through dlsym() before glibc can answer a "
                          "look-up that the preloaded library passes on")
        failing = os.environ.get("QUENLOW_FAILING_BOX")
        self.assertTrue(failing, "QUENLOW_FAILING_BOX names no library")
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                with session(self, watch=False) as s:
                    run = Run(self, s, preloading(failing))
                    run.start()
                    wait_opened(s)
                    press(s, 1)
                    # The error box is titled with the project's name, as the credits are.
                    s.wait_visible("Quenlow")
                    s.signal(number)
                    run.ends(1, 1, [BOX_FAILED])
                run.left_nothing()


class FakeServer:
    """An X server that says just enough to be connected to, on a display number of its own, and
    hangs up on the first request that needs an answer: the display going away between the
    connection and the window."""

    def __init__(self):
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for number in range(700, 800):
            self.path = f"/tmp/.X11-unix/X{number}"
            if os.path.exists(self.path) or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            try:
                self.socket.bind(self.path)
            except OSError:
                continue
            self.display = f":{number}"
            break
        else:
            raise Failure("no free display number for the fake X server")
        self.socket.listen(1)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    @staticmethod
    def setup():
        """A success with one 24-bit true-colour screen, in the client's byte order (little)."""
        vendor = b"fake"
        visual = struct.pack("<IBBHIIII", 0x21, 4, 8, 256, 0xFF0000, 0xFF00, 0xFF, 0)
        depth = struct.pack("<BBHI", 24, 0, 1, 0) + visual
        screen = struct.pack("<IIIIIHHHHHHIBBBB", 0x100, 0x20, 0xFFFFFF, 0, 0, 1920, 1080, 508, 286, 1, 1, 0x21, 0, 0,
                             24, 1) + depth
        formats = struct.pack("<BBB5x", 1, 1, 32) + struct.pack("<BBB5x", 24, 32, 32)
        body = struct.pack("<IIIIHHBBBBBBBB4x", 1, 0x200000, 0x1FFFFF, 0, len(vendor), 65535, 1, 2, 0, 0, 32, 32, 8,
                           255) + vendor + formats + screen
        return struct.pack("<BxHHH", 1, 11, 0, len(body) // 4) + body

    def serve(self):
        connection, _ = self.socket.accept()
        with connection:
            head = connection.recv(12)
            names, data = struct.unpack("<HH", head[6:10])
            pad = lambda n: (n + 3) // 4 * 4  # noqa: E731
            want = pad(names) + pad(data)
            while want > 0:
                want -= len(connection.recv(want))
            connection.sendall(self.setup())
            # The first request that waits for its reply: gone.
            connection.recv(4096)

    def close(self):
        self.socket.close()
        os.unlink(self.path)


class LostBeforeTheWindow(unittest.TestCase):
    def test_a_display_that_goes_before_the_window_is_made_is_said_to_be_lost(self):
        server = FakeServer()
        try:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": linux.CONFIG.scratch,
                   "DISPLAY": server.display}
            result = subprocess.run([linux.CONFIG.program], env=env, capture_output=True, text=True, timeout=60)
        finally:
            server.close()
        # The run had not started: the start-up line and its status.
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr.splitlines(), ["Quenlow: lost the connection to the X display"])


def main():
    linux.main()


if __name__ == "__main__":
    main()
