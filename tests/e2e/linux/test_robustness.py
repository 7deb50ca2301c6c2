"""The real Linux program under load and faults, on a private Xvfb display.

Run by CTest beside test_linux.py, without and with a window manager, and built on its helpers:
input queued faster than the program can answer it, many boxes in a row, the X server going away,
signals with a box open, a screen smaller than the window, and denser displays.

To queue input deterministically the program is stopped (SIGSTOP) while the X server takes the
clicks, and continued afterwards: the X server keeps them for it, as it does for a program that
is busy, and nothing depends on how fast this machine is.
"""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_linux as linux  # noqa: E402
from harness import Failure, wait_for  # noqa: E402
from test_linux import (FINAL_96, FULL_WIDTH, SCREEN_CENTRE, centre, click_button, final_rects,  # noqa: E402
                        key_to, press, session, spot, wait_opened)


def check_box(test, s, window, title):
    return linux.Boxes.check_box(test, s, window, title)


def thread_names(pid):
    """The names of the process's threads, none once it has been reaped. Qt names a thread after
    its class."""
    names = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.append(f.read().strip())
    except OSError:  # gone, or a thread ended while we read
        pass
    return names


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise Failure("no VmRSS in /proc/%d/status" % pid)


def pointer(s):
    out = s.xdotool("getmouselocation", "--shell")
    fields = dict(line.split("=", 1) for line in out.split())
    return int(fields["X"]), int(fields["Y"])


def queue_clicks(s, at, count):
    """Stops the program, has the X server take `count` left clicks at `at`, and lets the program
    go on. Each click is followed by a second that makes it a double click, whose second press
    makes no click of its own, on Windows as here. All are at one place: xdotool moves the
    pointer at once, while its clicks wait in the server's input queue (and behind a window
    manager's click grab), so clicks at places in turn could come out with each other's places."""
    s.xdotool("mousemove", str(at[0]), str(at[1]))
    wait_for("the pointer to be on the window", lambda: pointer(s) == at)
    s.signal(signal.SIGSTOP)
    try:
        # xdotool may end before the server has read all it sent; the server takes a
        # client's requests in order, so once it has moved the pointer, every click is in.
        after = (at[0], at[1] + 1)
        s.xdotool("click", "--repeat", str(2 * count), "--delay", "1", "1", "mousemove", str(after[0]), str(after[1]))
        wait_for("the server to take the clicks", lambda: pointer(s) == after)
    finally:
        s.signal(signal.SIGCONT)


def preloading(library, **env):
    """The environment that preloads a library of the tests' into the program. AddressSanitizer
    (the asan preset runs these too) would refuse to come second in the list."""
    return {"LD_PRELOAD": library, "ASAN_OPTIONS": "verify_asan_link_order=0", **env}


def stopped(pid):
    """Whether the process is stopped by a signal."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "T"
    except OSError:
        return False


def start_stopped_in_opening(test, s, width, box=False):
    """Starts the program to stop itself in its opening once it has asked for its window to be
    this wide (stop_in_opening.cpp, preloaded), and returns the window once it has. With box, the
    opening then waits for a box, and the program stops itself again as it maps one."""
    library = os.environ.get("QUENLOW_STOP_IN_OPENING_LIBRARY")
    test.assertTrue(library, "QUENLOW_STOP_IN_OPENING_LIBRARY names no library")
    env = {"QUENLOW_STOP_AT_WIDTH": str(width), **({"QUENLOW_STOP_AT_BOX": "1"} if box else {})}
    s.start(preloading(library, **env))
    wait_for("the program to stop in its opening", lambda: stopped(s.program.pid), process=s.program)
    return s.wait_visible("Form1")


def growing(s, window, at_least=100):
    """Waits until the growing window is at least this wide, for something to aim at."""
    wait_for(f"the window to be {at_least} pixels wide", lambda: s.geometry(window)[2] >= at_least)


class QueuedInput(unittest.TestCase):
    def test_200_clicks_queued_while_the_window_grows_each_get_their_box_in_turn(self):
        if linux.CONFIG.wm:
            # On a loaded machine the X server loses some of such a burst behind openbox's click
            # grab, before any client has them: 35 of 400 middle-button presses, which open
            # nothing, in one measurement. Without a window manager it delivers every one.
            self.skipTest("a window manager's click grab loses presses of a burst under load")
        with session(self, watch=False) as s:
            window = start_stopped_in_opening(self, s, 160)
            count = 200
            at = s.geometry(window)
            self.assertLess(at[2], FULL_WIDTH, "the opening was over before the clicks came")
            queue_clicks(s, tuple(map(int, centre(at))), count)
            # Each box comes as soon as the one before has gone: told apart by their windows.
            box = None
            for n in range(1, count + 1):
                try:
                    boxes = wait_for(f"the credits box of click {n} of {count}",
                                     lambda: [b for b in s.visible("Quenlow") if b != box])
                except Failure as failure:
                    self.fail(str(failure))
                self.assertEqual(len(boxes), 1, f"two credits boxes at click {n}")
                box = boxes[0]
                key_to(s, box, "Return")
                wait_for(f"the credits box of click {n} to close", lambda: box not in s.visible("Quenlow"))
            # Nothing more was queued: the next box is the one a right-button press asks for.
            wait_for("the window's full size", lambda: s.geometry(window) in FINAL_96)
            press(s, 3, spot(3))
            key_to(s, check_box(self, s, window, "Exit"), "Escape")
            self.assertEqual(s.visible("Quenlow"), [])
            s.wait_gone("Exit")
            self.assertIn(s.geometry(window), FINAL_96)
            s.signal(signal.SIGTERM)
            status, errors = s.wait_exit()
            self.assertEqual((status, errors), (0, ""))

    def test_clicks_on_the_window_while_a_box_shows_do_nothing(self):
        with session(self, watch=False) as s:
            s.start()
            window = wait_opened(s)
            press(s, 1, spot(0))
            box = check_box(self, s, window, "Quenlow")
            # Beside the box, on the window: its corners.
            x, y, w, h = s.geometry(window)
            for n, at in enumerate([(x + 20, y + 20), (x + w - 20, y + 20), (x + 20, y + h - 20),
                                    (x + w - 20, y + h - 20), (x + 60, y + 20)]):
                press(s, 1 if n % 2 == 0 else 3, at)
            self.assertEqual(s.visible("Quenlow"), [box])
            # The box still has the keyboard: the clicks did not take it away.
            key_to(s, box, "Return")
            s.wait_gone("Quenlow")
            press(s, 3, spot(4))
            key_to(s, check_box(self, s, window, "Exit"), "Escape")
            self.assertEqual(s.visible("Quenlow"), [])
            s.wait_gone("Exit")
            self.assertTrue(s.alive())


class Memory(unittest.TestCase):
    # Qt sets up its style, fonts and icons with the first box (some 7 MiB); after that a box
    # keeps nothing: 0 KiB over boxes 10 to 100 when this was written. A box that leaked whole
    # (its widgets, icon and backing store) keeps about 110 KiB, as leaking it on purpose showed,
    # so those 90 boxes would add some 10 MiB. Under AddressSanitizer (the asan preset runs this
    # too) its allocator is still settling then, by about 2 MiB. 4 MiB is twice that, and under
    # half of what a leaked box comes to.
    WARM_UP = 10
    TIMES = 100
    BOUND_KIB = 4096
    # AddressSanitizer would hold all freed memory back from reuse, which looks like growth.
    ENV = {"ASAN_OPTIONS": "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}

    def test_100_right_presses_answered_no_keep_the_program_up_without_growing(self):
        with session(self, watch=False) as s:
            s.start(self.ENV)
            window = wait_opened(s)
            # Answered No by the No button and by Escape in turn.
            answers = (lambda box: click_button(s, box, 0), lambda box: key_to(s, box, "Escape"))
            rss = {0: rss_kib(s.program.pid)}
            for n in range(1, self.TIMES + 1):
                press(s, 3, spot(n))
                box = s.wait_visible("Exit")
                answers[n % 2](box)
                s.wait_gone("Exit")
                self.assertTrue(s.alive(), f"ended after answer {n}")
                if n in (1, self.WARM_UP, self.TIMES):
                    rss[n] = rss_kib(s.program.pid)
            self.assertEqual(s.visible("Thank You"), [])
            growth = rss[self.TIMES] - rss[self.WARM_UP]
            print("\n  VmRSS after " + ", ".join(f"{n} boxes {kib} KiB" for n, kib in rss.items()) +
                  f": {growth:+d} KiB over the last {self.TIMES - self.WARM_UP}", file=sys.stderr)
            self.assertLessEqual(growth, self.BOUND_KIB)
            self.assertIn(s.geometry(window), FINAL_96)
            s.signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit()[0], 0)


class Faults(unittest.TestCase):
    def test_losing_the_display_mid_growth_and_mid_box_ends_with_one_line(self):
        # The program is stopped while the server is killed, so that it is caught just where the
        # case says, however fast this machine is.
        def growing_window(s):
            window = start_stopped_in_opening(self, s, 60)
            self.assertLess(s.geometry(window)[2], FULL_WIDTH, "the opening was over")

        def credits_while_growing(s):
            # The opening waits for the box, however long Qt takes to start, and the program
            # stops itself as the box is mapped.
            window = start_stopped_in_opening(self, s, 100, box=True)
            press(s, 1, SCREEN_CENTRE)
            s.signal(signal.SIGCONT)
            s.wait_visible("Quenlow")
            wait_for("the program to stop as its box is mapped", lambda: stopped(s.program.pid), process=s.program)
            self.assertLess(s.geometry(window)[2], FULL_WIDTH, "the opening was over")

        def question_once_opened(s):
            s.start()
            wait_opened(s)
            press(s, 3, SCREEN_CENTRE)
            s.wait_visible("Exit")
            s.signal(signal.SIGSTOP)

        cases = {
            "while the window grows": growing_window,
            "with the credits box open while the window grows": credits_while_growing,
            "with the question open": question_once_opened,
        }
        for name, reach in cases.items():
            with self.subTest(name), session(self, watch=False) as s:
                reach(s)
                server = s.server.process
                server.kill()
                server.wait(timeout=30)
                s.signal(signal.SIGCONT)
                status, errors = s.wait_exit()
                # A negative status is a signal: a crash, and a core dump where they are kept.
                self.assertGreater(status, 0, f"{status} {errors}")
                lines = errors.strip().splitlines()
                # Ours is the last line. Qt may warn first when a box's shared-memory image was
                # under way as the server went (seen under AddressSanitizer's slower timing).
                self.assertTrue(lines, "nothing on stderr")
                self.assertIn("lost the connection to the X display", lines[-1], errors)
                self.assertTrue(all("display" in line or "qt.qpa.xcb" in line for line in lines), errors)

    def test_sigterm_with_a_box_open_ends_with_status_0(self):
        # test_linux.py has the question open; these are the other boxes, and one with more
        # clicks waiting behind it, which must not run once the run has ended.
        def credits_while_growing(s, window):
            growing(s, window)
            press(s, 1, SCREEN_CENTRE)
            return "Quenlow"

        def credits_with_clicks_behind(s, window):
            growing(s, window)
            queue_clicks(s, SCREEN_CENTRE, 5)
            return "Quenlow"

        def farewell(s, window):
            wait_opened(s)
            press(s, 3)
            key_to(s, s.wait_visible("Exit"), "Return")
            return "Thank You"

        for how in (credits_while_growing, credits_with_clicks_behind, farewell):
            with self.subTest(how.__name__), session(self, watch=False) as s:
                s.start()
                window = s.wait_visible("Form1")
                title = how(s, window)
                s.wait_visible(title)
                s.signal(signal.SIGTERM)
                status, errors = s.wait_exit()
                self.assertEqual((status, errors), (0, ""))
                wait_for("the window to be gone", lambda: window not in s.all_windows("Form1"))


    def test_it_starts_on_a_bare_server_that_runs_only_when_it_waits(self):
        # A server with no other client resets when its last one leaves, and drops a connection
        # that came in meanwhile: a start that closed its own first connection before Qt had made
        # one failed here nearly every time, Qt aborting when it could not connect. The server
        # shares the program's CPU at the lowest priority, so that the program goes on to Qt's
        # connect before the server hears that the first connection closed, on any machine.
        if linux.CONFIG.wm:
            self.skipTest("the window manager is a client: the server never resets")
        cpu = {min(os.sched_getaffinity(0))}
        ours = os.sched_getaffinity(0)
        for run in range(10):
            # A server of its own each time: one that has just reset for the run before might
            # still be at it when the next start connects.
            with self.subTest(run=run), session(self, watch=False, resets=True) as s:
                server = s.server.process
                os.sched_setaffinity(server.pid, cpu)
                # Batch: woken, it does not take the CPU from the program.
                os.sched_setscheduler(server.pid, os.SCHED_BATCH, os.sched_param(0))
                os.setpriority(os.PRIO_PROCESS, server.pid, 19)
                # The program inherits the CPU from its first instruction.
                os.sched_setaffinity(0, cpu)
                try:
                    program = s.start()
                finally:
                    os.sched_setaffinity(0, ours)
                # No client of ours may keep the server from resetting while Qt starts: look
                # for the window only once Qt has its connection, which it shows by starting
                # the thread that reads it, or once the program has ended.
                wait_for("Qt's X event thread, or the program's end",
                         lambda: program.poll() is not None or "QXcbEventQueue" in thread_names(program.pid))
                wait_for("the window, or the program's end",
                         lambda: program.poll() is not None or s.visible("Form1"))
                if program.poll() is None:
                    s.signal(signal.SIGTERM)
                status, errors = s.wait_exit()
                self.assertEqual((status, errors), (0, ""))


def said(path):
    """What a preloaded library wrote to its report, or why there is nothing."""
    if not os.path.exists(path):
        return "no report: the library never saw the loop wait for the load"
    with open(path) as f:
        return f.read().strip()


class ClosedWhileABoxWaitsForQt(unittest.TestCase):
    # A click while the window grows asks for a box before Qt is up: the box waits in the
    # program's loop for the boxes library and for Qt's start. A close that comes meanwhile ends
    # the run, and no box may come after it. The moment the program can get wrong is the turn of
    # its loop in which both the close and the library's arrival are read; a library preloaded
    # into the program (close_at_load.cpp) makes the close come in that very turn, whatever this
    # machine's timing, and says whether it did.
    CLOSERS = ("SIGTERM", "SIGINT", "SIGHUP", "WM_DELETE_WINDOW", "Alt+F4")

    def test_a_close_in_the_turn_the_boxes_library_arrives_ends_the_run_with_no_box(self):
        library = os.environ.get("QUENLOW_CLOSE_AT_LOAD_LIBRARY")
        self.assertTrue(library, "QUENLOW_CLOSE_AT_LOAD_LIBRARY names no library")
        for closer in self.CLOSERS:
            with self.subTest(closer), session(self, watch=False) as s:
                s.watch_maps()
                report = os.path.join(s.tmp, "report")
                s.start(preloading(library, QUENLOW_CLOSE_AT_LOAD=closer, QUENLOW_CLOSE_AT_LOAD_REPORT=report))
                window = s.wait_visible("Form1")
                growing(s, window)
                press(s, 1, SCREEN_CENTRE)

                def boxes():
                    # Any named window but ours: a window manager's frames have no name.
                    return [e["name"] for e in s.maps() if e["event"] == "map" and e["window"] != window and e["name"]]

                # A box that came would wait for an answer, and the program with it.
                try:
                    wait_for("the program's end, or a box", lambda: not s.alive() or boxes())
                except Failure as failure:
                    self.fail(f"{failure}; the preloaded library: {said(report)}")
                # Written in that turn, before any box.
                self.assertEqual(said(report), "together", "the close and the load came apart")
                self.assertEqual(boxes(), [], "a box came after the close")
                status, errors = s.wait_exit()
                self.assertEqual((status, errors), (0, ""))
                # X reports the window's destruction after every map before it.
                wait_for("the window's destruction in the record",
                         lambda: [e for e in s.maps() if e["event"] == "destroy" and e["window"] == window])
                self.assertEqual(boxes(), [], "a box came after the close")


class Screens(unittest.TestCase):
    def watched_opening(self, s, final):
        """Waits for the opening to end at one of `final`; checks that every grab of it showed only
        the picture and the background colour, and that the last one covered all of the window
        that is on the screen. Returns the window."""
        window = s.wait_visible("Form1")
        wait_for(f"the window's full size {final[0]}", lambda: s.geometry(window) in final)
        x, y, w, h = s.geometry(window)
        shown = [e for e in wait_for("the probe's last snapshot",
                                     lambda: [e for e in s.events() if e.get("w") == w and e.get("viewable")]
                                     and s.events())
                 if e.get("viewable")]
        wrong = [e for e in shown if e["wrong"]]
        self.assertFalse(wrong, f"{len(wrong)} of {len(shown)} grabs wrong (grabs in {s.artifacts}): {wrong[:3]}")
        on_screen = (min(x + w, s.screen[0]) - max(x, 0)) * (min(y + h, s.screen[1]) - max(y, 0))
        self.assertEqual(shown[-1]["checked"], on_screen, shown[-1])
        return window

    def click_shows_credits(self, s, window, at):
        press(s, 1, at)
        key_to(s, check_box(self, s, window, "Quenlow"), "Return")
        s.wait_gone("Quenlow")
        self.assertTrue(s.alive())

    def test_on_a_screen_narrower_than_the_window_it_ends_wider_than_the_screen(self):
        screen = (640, 480)
        final = final_rects(screen, 96)
        self.assertEqual(final[0], (-20, 13, 680, 454))
        with session(self, screen=screen) as s:
            s.start()
            window = self.watched_opening(s, final)
            self.click_shows_credits(s, window, (320, 240))
            self.assertIn(s.geometry(window), final)
            s.signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit(), (0, ""))

    def test_on_denser_displays_the_picture_stays_one_to_one_in_the_background_colour(self):
        # test_linux.py sets only Xft.dpi on a 96 dpi server; here the server is as dense as the
        # resource says. Qt takes the logical resolution from Xft.dpi.
        for dpi, size in {144: (1020, 680), 192: (1360, 906)}.items():
            with self.subTest(dpi=dpi), session(self, dpi=dpi, resources=f"Xft.dpi:\t{dpi}\n") as s:
                final = final_rects(s.screen, dpi)
                self.assertEqual(final[0][2:], size)
                s.start()
                window = self.watched_opening(s, final)
                self.assertGreater(size[0], linux.CONFIG.picture_size[0])
                self.click_shows_credits(s, window, SCREEN_CENTRE)
                s.signal(signal.SIGTERM)
                self.assertEqual(s.wait_exit(), (0, ""))


def main():
    linux.main()


if __name__ == "__main__":
    # test_linux's main() runs the tests of the module it was started as: this one.
    main()
