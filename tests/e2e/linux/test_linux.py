"""The real Linux program on a private Xvfb display, driven and watched from outside.

Run by CTest twice: without a window manager and under openbox (--wm openbox). Each test starts
its own X server. The boxes' texts cannot be read from outside; tests/platform_qt reads them in
process. Here: the window's geometry over time, its pixels, its properties, the boxes' titles,
places and answers, and how the program ends.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Session, wait_for  # noqa: E402
from quenlow_testkit import final_rectangle  # noqa: E402
from quenlow_testkit.picture import reference_pixels  # noqa: E402

CONFIG = None

SCREEN = (1920, 1080)
SCREEN_CENTRE = (SCREEN[0] // 2, SCREEN[1] // 2)


def final_rects(screen, dpi):
    """Where the opening ends on a screen of this size and logical resolution: centred, each edge
    rounded to a pixel; also a pixel less high, as Qt may round it."""
    x, y, w, h = final_rectangle(screen, dpi)
    return [(x, y, w, h), (x, y, w, h - 1)]


FINAL_96 = final_rects(SCREEN, 96)
FULL_WIDTH, FULL_HEIGHT = FINAL_96[0][2:]


class Config:
    def __init__(self, args):
        self.program = args.program
        self.probe = args.probe
        self.artifacts = args.artifacts
        self.wm = args.wm == "openbox"
        os.makedirs(self.artifacts, exist_ok=True)
        # The picture as another decoder than the program's sees it.
        self.scratch = tempfile.mkdtemp(prefix="quenlow-picture-")
        self.picture_size, self.picture_rgb = reference_pixels(args.picture, self.scratch)


def session(test, **kwargs):
    return Session(CONFIG, test.id().split(".", 1)[1], wm=CONFIG.wm, **kwargs)


def centre(rect):
    x, y, w, h = rect
    return (x + w / 2, y + h / 2)


def spot(n):
    """The n-th of a few places on the full-size window, apart enough that two presses in a row
    are never taken for a double click (whose second press makes no click)."""
    return (SCREEN_CENTRE[0] - 200 + 40 * (n % 10), SCREEN_CENTRE[1] - 100 + 20 * (n % 10))


def press(s, button, at=SCREEN_CENTRE):
    """A press and its release, over the window."""
    s.xdotool("mousemove", str(at[0]), str(at[1]), "mousedown", str(button))
    s.xdotool("mouseup", str(button))


def click_button(s, box, from_right):
    """Clicks a box's button, counted from the right (the style lays them out right-aligned at
    the bottom, each about 90 px apart, the last about 49 px from the box's right edge)."""
    x, y, w, h = s.geometry(box)
    s.xdotool("mousemove", str(x + w - 49 - 90 * from_right), str(y + h - 23), "click", "1")


def key_to(s, box, key):
    """Types a key into a box once it has the keyboard: a box is mapped a moment before it gets
    the focus, and a key typed in between goes to the window it blocks, which drops it."""
    wait_for(f"box {box} to have the keyboard focus", lambda: s.windows.focused() == box)
    s.xdotool("key", key)


def wait_opened(s):
    """Waits for the window to reach its full size; returns its X window id."""
    window = s.wait_visible("Form1")
    wait_for("the window's full size", lambda: s.geometry(window) in FINAL_96)
    return window


class Opening(unittest.TestCase):
    def test_grows_from_nothing_about_the_centre_showing_only_the_picture(self):
        with session(self) as s:
            s.start()
            window = wait_opened(s)
            def grown():
                return [e for e in s.events() if e.get("w") == FULL_WIDTH and e.get("viewable")] and s.events()

            snapshots = [e for e in wait_for("the probe's last growth snapshot", grown) if "viewable" in e]
            shown = [e for e in snapshots if e["viewable"]]

            # Made and kept unmapped until it has an area; first seen far below full size.
            self.assertFalse(snapshots[0]["viewable"], snapshots[0])
            self.assertLess(shown[0]["w"], 68, shown[0])
            self.assertLess(shown[0]["h"], 46, shown[0])
            self.assertFalse([e for e in shown if e["w"] > FULL_WIDTH or e["h"] > FULL_HEIGHT],
                             "shown larger than its full size (its stored size?)")

            # Every state that reached the screen keeps the centre within a pixel and only grows.
            # A reparenting window manager moves and sizes its frame first and the window inside
            # it a moment later: in between, the frame holds our request and the window its last
            # size at the frame's corner (openbox paints the strip beside it, outside our window).
            lagging = [e for e in shown if "frame" in e and e["frame"][2:] != [e["w"], e["h"]]]
            for e in shown:
                placed = e["frame"] if e in lagging else (e["x"], e["y"], e["w"], e["h"])
                cx, cy = centre(placed)
                self.assertLessEqual(abs(cx - SCREEN_CENTRE[0]), 1, e)
                self.assertLessEqual(abs(cy - SCREEN_CENTRE[1]), 1, e)
                if "frame" in e:
                    self.assertEqual(e["frame"][:2], [e["x"], e["y"]], "the frame has a border")
            widths = [e["w"] for e in shown]
            self.assertEqual(widths, sorted(widths))
            # Enough of the growth was grabbed for the pixel check to mean something.
            self.assertGreater(len({(e["w"], e["h"]) for e in shown}), 20)
            if lagging:
                print(f"\n  the window manager's frame was ahead of the window in {len(lagging)} of "
                      f"{len(shown)} grabs", file=sys.stderr)

            # No grab showed anything but the picture inside the window's rectangle.
            wrong = [e for e in shown if e["wrong"]]
            self.assertFalse(wrong, f"{len(wrong)} of {len(shown)} grabs show other pixels than the picture "
                                    f"(grabs in {s.artifacts}): {wrong[:3]}")
            if CONFIG.wm:
                self.assertEqual(shown[-1]["frame"], [shown[-1][k] for k in "xywh"], "a frame around the window")

            self.assertIn(s.geometry(window), FINAL_96)
            self.check_properties(s, window)

            s.signal(signal.SIGTERM)
            status, errors = s.wait_exit()
            self.assertEqual(status, 0, errors)
            self.assertEqual(errors, "")

    def check_properties(self, s, window):
        state = s.xprop(window, "_NET_WM_STATE")
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", state)
        info = s.run(["xwininfo", "-id", str(window)])
        self.assertIn("Override Redirect State: no", info)  # a managed window that stacks as others do
        self.assertIn("_NET_WM_WINDOW_TYPE_NORMAL", s.xprop(window, "_NET_WM_WINDOW_TYPE"))
        # No decorations asked for: flags 2 (decorations given), decorations 0.
        hints = s.xprop(window, "_MOTIF_WM_HINTS").split("=")[1].replace(" ", "").split(",")
        self.assertEqual((int(hints[0], 16) & 2, int(hints[2], 16)), (2, 0), hints)
        if CONFIG.wm:
            self.assertRegex(s.xprop(window, "_NET_FRAME_EXTENTS"), r"= 0, 0, 0, 0")
            clients = s.xprop_root("_NET_CLIENT_LIST")
            self.assertIn(hex(window), clients)  # managed, not overlooked
        else:
            tree = s.run(["xwininfo", "-tree", "-id", str(window)])
            self.assertIn("(the root window)", tree.split("Parent window id:")[1].splitlines()[0])

    def test_on_a_denser_display_the_rest_shows_the_background_colour(self):
        # 144 dpi: 10 twips a pixel, so 10200 x 6800 twips are 1020 x 680 pixels, larger than the
        # 698 x 483 picture, which stays one image pixel to one screen pixel.
        with session(self, resources="Xft.dpi:\t144\n") as s:
            s.start()
            window = s.wait_visible("Form1")
            final = (450, 200, 1020, 680)
            wait_for("the window's full size", lambda: s.geometry(window) == final)
            shown = [e for e in wait_for("the probe's last snapshot",
                                         lambda: [e for e in s.events() if e.get("w") == 1020] and s.events())
                     if e.get("viewable")]
            wrong = [e for e in shown if e["wrong"]]
            self.assertFalse(wrong, f"grabs in {s.artifacts}: {wrong[:3]}")
            self.assertTrue([e for e in shown if e["w"] > CONFIG.picture_size[0]])
            s.signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit()[0], 0)


class Boxes(unittest.TestCase):
    def check_box(self, s, window, title):
        box = s.wait_visible(title)
        self.assertEqual(len(s.visible(title)), 1)
        # Owned by the window, and centred on it (under a window manager the title bar shifts
        # the client area down a little).
        self.assertIn(hex(window), s.xprop(box, "WM_TRANSIENT_FOR"))
        tolerance = 40 if CONFIG.wm else 2

        # A box may be mapped a moment before it is moved to its place, and a slow machine
        # shows that moment: wait for the place rather than judge the first sight.
        def centred():
            both = (s.geometry(box), s.geometry(window))
            (bx, by), (wx, wy) = centre(both[0]), centre(both[1])
            return both if abs(bx - wx) <= tolerance and abs(by - wy) <= tolerance else None

        try:
            wait_for("the box centred on the window", centred)
        except Failure:
            self.fail(f"not centred: box {s.geometry(box)}, window {s.geometry(window)}")
        return box

    def test_a_click_shows_the_credits_which_return_escape_and_ok_close(self):
        with session(self, watch=False) as s:
            s.start()
            window = wait_opened(s)
            closers = {
                "Return": lambda box: key_to(s, box, "Return"),
                "Escape": lambda box: key_to(s, box, "Escape"),
                "the OK button": lambda box: click_button(s, box, 0),
            }
            for n, (how, close) in enumerate(closers.items()):
                with self.subTest(closed_by=how):
                    press(s, 1, spot(n))
                    box = self.check_box(s, window, "Quenlow")
                    close(box)
                    s.wait_gone("Quenlow")
                    self.assertTrue(s.alive())
                    self.assertIn(s.geometry(window), FINAL_96)
            s.signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit()[0], 0)

    def test_a_left_press_alone_asks_nothing(self):
        with session(self, watch=False) as s:
            s.start()
            window = wait_opened(s)
            s.xdotool("mousemove", *map(str, SCREEN_CENTRE), "mousedown", "1")
            # The release makes the click; its box shows only after the press has been handled,
            # and a box of the press would have been there first.
            s.xdotool("mouseup", "1")
            box = self.check_box(s, window, "Quenlow")
            self.assertEqual(s.visible("Exit"), [])
            key_to(s, box, "Return")
            s.wait_gone("Quenlow")
            # The middle button asks nothing either: the next box is the right button's.
            press(s, 2, spot(1))
            press(s, 3, spot(2))
            self.check_box(s, window, "Exit")
            self.assertEqual(s.visible("Quenlow"), [])

    def test_no_keeps_the_program_and_yes_ends_it_after_the_farewell(self):
        with session(self, watch=False) as s:
            s.start()
            window = s.wait_visible("Form1")
            # Asked while the window still grows, too (once it is large enough to aim at).
            wait_for("the window to be 100 pixels wide", lambda: s.geometry(window)[2] >= 100)
            answers = {"Escape": lambda box: key_to(s, box, "Escape"),
                       "the No button": lambda box: click_button(s, box, 0)}
            for n, (how, answer) in enumerate(answers.items()):
                with self.subTest(no_by=how):
                    # Near the centre: the window may still be small.
                    press(s, 3, (SCREEN_CENTRE[0] - 20 + 40 * n, SCREEN_CENTRE[1]))
                    answer(self.check_box(s, window, "Exit"))
                    s.wait_gone("Exit")
                    self.assertTrue(s.alive())
            wait_for("the window's full size", lambda: s.geometry(window) in FINAL_96)
            press(s, 3, spot(5))
            key_to(s, self.check_box(s, window, "Exit"), "Return")  # Yes is the default button
            farewell = self.check_box(s, window, "Thank You")
            self.assertEqual(s.visible("Exit"), [])
            # The farewell is shown in full before the end: the program waits for it.
            self.assertTrue(s.alive())
            self.assertIn(window, s.visible("Form1"))
            key_to(s, farewell, "Return")
            status, errors = s.wait_exit()
            self.assertEqual(status, 0, errors)
            self.assertEqual(errors, "")

    def test_no_from_the_keyboard_then_at_once_a_right_press_asks_again(self):
        # Qt's double-click time: the second press of one button at one place within it is
        # reported as a double click, and must reach the handler all the same.
        double_click_time = 0.4
        with session(self, watch=False) as s:
            s.start()
            window = wait_opened(s)
            at = spot(0)  # off the boxes, which are centred on the window
            s.xdotool("mousemove", *map(str, at))
            started = time.monotonic()
            s.xdotool("mousedown", "3", "mouseup", "3")
            key_to(s, s.wait_visible("Exit"), "Escape")
            s.wait_gone("Exit")
            s.xdotool("mousedown", "3")
            # An upper bound of the two presses' distance in the server's time.
            took = time.monotonic() - started
            s.xdotool("mouseup", "3")
            # Asked again either way: as a double click's second press, or as an ordinary one
            # where this machine took longer than the double-click time.
            key_to(s, self.check_box(s, window, "Exit"), "Escape")
            s.wait_gone("Exit")
            self.assertTrue(s.alive())
            print(f"the two presses came within {took * 1000:.0f} ms", file=sys.stderr)
            # Run once, never again: a machine too slow for the double-click time leaves that
            # path to the backends' conformance cases, and says so.
            if took >= double_click_time:
                self.skipTest(f"the presses took {took * 1000:.0f} ms, past the double-click time")

    def test_yes_and_the_farewell_by_mouse_and_window_manager(self):
        for farewell_closer in ("the OK button", "the window manager"):
            with self.subTest(farewell_closed_by=farewell_closer), session(self, watch=False) as s:
                s.start()
                window = wait_opened(s)
                press(s, 3)
                click_button(s, self.check_box(s, window, "Exit"), 1)
                farewell = self.check_box(s, window, "Thank You")
                self.assertTrue(s.alive())
                if farewell_closer == "the OK button":
                    click_button(s, farewell, 0)
                else:
                    s.run([CONFIG.probe, "close", "Thank You"])
                status, errors = s.wait_exit()
                self.assertEqual(status, 0, errors)

    def test_the_window_manager_closing_the_question_answers_no(self):
        with session(self, watch=False) as s:
            s.start()
            window = wait_opened(s)
            press(s, 3)
            self.check_box(s, window, "Exit")
            s.run([CONFIG.probe, "close", "Exit"])
            s.wait_gone("Exit")
            # Asked again: a farewell of the first answer would have come before this box.
            press(s, 3, spot(1))
            self.check_box(s, window, "Exit")
            self.assertEqual(s.visible("Thank You"), [])
            self.assertTrue(s.alive())


class Ending(unittest.TestCase):
    def test_signals_end_the_run_cleanly(self):
        cases = {"SIGTERM while growing": (signal.SIGTERM, False),
                 "SIGINT with a box open": (signal.SIGINT, True),
                 "SIGTERM with a box open": (signal.SIGTERM, True)}
        for name, (number, with_box) in cases.items():
            with self.subTest(name), session(self, watch=False) as s:
                s.start()
                window = s.wait_visible("Form1")
                if with_box:
                    press(s, 3)
                    s.wait_visible("Exit")
                s.signal(number)
                status, errors = s.wait_exit()
                self.assertEqual(status, 0, errors)
                self.assertEqual(errors, "")
                wait_for("the window to be gone", lambda: window not in s.all_windows("Form1"))

    def test_closing_the_window_ends_the_run_cleanly(self):
        def alt_f4(s, window):
            # The keys go to the window with the focus, which it asks for once it shows.
            wait_for("the window to have the keyboard focus", lambda: s.windows.focused() == window)
            s.xdotool("mousemove", *map(str, SCREEN_CENTRE), "key", "alt+F4")

        closers = {
            "WM_DELETE_WINDOW": lambda s, window: s.run([CONFIG.probe, "close", "Form1"]),
            # Under openbox its key binding closes; without one the program does as Windows would.
            "Alt+F4": alt_f4,
        }
        for name, close in closers.items():
            with self.subTest(name), session(self, watch=False) as s:
                s.start()
                close(s, wait_opened(s))
                status, errors = s.wait_exit()
                self.assertEqual(status, 0, errors)
                self.assertEqual(errors, "")

    def test_losing_the_display_ends_with_one_line_and_a_failure_status(self):
        with session(self, watch=False) as s:
            s.start()
            s.wait_visible("Form1")
            server = s.server.process
            server.terminate()
            server.wait(timeout=30)
            status, errors = s.wait_exit()
            self.assertGreater(status, 0, f"ended by a signal (a crash?) or with success: {status} {errors}")
            self.assertEqual(len(errors.strip().splitlines()), 1, errors)

    def test_without_a_display_it_says_so_naming_display(self):
        for name, display in {"unset": None, "unreachable": ":65000"}.items():
            with self.subTest(name):
                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": CONFIG.scratch}
                if display:
                    env["DISPLAY"] = display
                result = subprocess.run([CONFIG.program], env=env, capture_output=True, text=True, timeout=60)
                self.assertNotEqual(result.returncode, 0)
                self.assertGreater(result.returncode, 0, "ended by a signal")
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn("DISPLAY", lines[0])


def main():
    global CONFIG
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--picture", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--wm", choices=["none", "openbox"], default="none")
    args, rest = parser.parse_known_args()
    CONFIG = Config(args)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
