"""The keyboard focus between the window and its boxes when the X server takes two connections'
requests in the order that suits it, on a private Xvfb display without a window manager.

The program's own connection asks the focus back for the window as a box goes; Qt's connection
asks it for the next box. The protocol promises no order between them, so a preloaded library
(QUENLOW_LATE_FOCUS_LIBRARY, from CTest's environment) holds each of the program's requests
back until Qt's next has been carried out: the window's must not then take the keyboard from
the box that came after it.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_linux as linux  # noqa: E402
from test_linux import SCREEN_CENTRE, press, session, spot, wait_opened  # noqa: E402
from test_robustness import key_to, preloading  # noqa: E402


class LateFocus(unittest.TestCase):
    def test_the_window_asking_its_keyboard_back_late_leaves_it_with_the_next_box(self):
        # Each pair: the box that goes, then the one that comes after it and must keep the keys.
        cases = {
            "a second credits box": ((1, "Quenlow"), (1, "Quenlow")),
            "the farewell after Yes": ((3, "Exit"), None),
        }
        for name, (first, second) in cases.items():
            with self.subTest(then=name), session(self, watch=False) as s:
                s.start(preloading(os.environ["QUENLOW_LATE_FOCUS_LIBRARY"]))
                window = wait_opened(s)
                button, title = first
                press(s, button, spot(1))
                box = linux.Boxes.check_box(self, s, window, title)
                key_to(s, box, "Return")
                if second is None:
                    # Yes, the default button, brings the farewell at once.
                    key_to(s, linux.Boxes.check_box(self, s, window, "Thank You"), "Return")
                else:
                    s.wait_gone(title)
                    press(s, second[0], spot(2))
                    key_to(s, linux.Boxes.check_box(self, s, window, second[1]), "Return")
                    s.wait_gone(second[1])
                    self.assertTrue(s.alive())
                    s.signal(15)
                self.assertEqual(s.wait_exit(), (0, ""))


def main():
    linux.main()


if __name__ == "__main__":
    main()
