"""The real Linux program's boxes under desktops of other languages, on a private Xvfb display.

The boxes are read through the accessibility bus, as a screen reader reads them: each button's
text and shortcut, the box's title and text. Qt's standard buttons speak the desktop's language
where Qt's catalogue for it is installed; the program's own words never change.
"""

import argparse
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Session, wait_for  # noqa: E402
from quenlow_testkit.accessibility import Accessibility, missing  # noqa: E402

CONFIG = None
CENTRE = (960, 540)
APPLICATION = "Quenlow"
# Where Debian's Qt finds its catalogues (QLibraryInfo::TranslationsPath).
TRANSLATIONS = "/usr/share/qt6/translations"

# The three boxes, by the press that asks for each and the title it bears.
CREDITS, QUESTION, FAREWELL = "Quenlow", "Exit", "Thank You"

# A desktop's variables (over the harness's LANG=C.UTF-8) and the buttons it should get: the
# question's Yes and No, and the OK of the credits and the farewell, with their shortcuts.
DESKTOPS = [
    ("English", {}, [("Yes", "Alt+Y"), ("No", "Alt+N")], "OK"),
    ("German", {"LANG": "de_DE.UTF-8"}, [("Ja", "Alt+J"), ("Nein", "Alt+N")], "OK"),
    ("French", {"LANG": "fr_FR.UTF-8"}, [("Oui", "Alt+O"), ("Non", "Alt+N")], "OK"),
    # LC_MESSAGES names the messages' language over LANG.
    ("French messages on a German desktop", {"LANG": "de_DE.UTF-8", "LC_MESSAGES": "fr_FR.UTF-8"},
     [("Oui", "Alt+O"), ("Non", "Alt+N")], "OK"),
    # The C locale ignores LANGUAGE, as gettext does.
    ("C locale with a LANGUAGE", {"LANG": "de_DE.UTF-8", "LC_ALL": "C", "LANGUAGE": "de"},
     [("Yes", "Alt+Y"), ("No", "Alt+N")], "OK"),
    # A language Qt has no catalogue for: English, and nothing else changes.
    ("a language without a catalogue", {"LANG": "xx_YY.UTF-8"}, [("Yes", "Alt+Y"), ("No", "Alt+N")], "OK"),
]


class Config:
    def __init__(self, args):
        self.program = args.program
        self.probe = args.probe
        self.artifacts = args.artifacts
        os.makedirs(self.artifacts, exist_ok=True)


def press(s, button):
    s.xdotool("mousemove", str(CENTRE[0]), str(CENTRE[1]), "mousedown", str(button))
    s.xdotool("mouseup", str(button))


def shortcut_key(shortcut):
    """Qt's "Alt+J" as xdotool's "alt+j"."""
    return shortcut.lower()


class Language(unittest.TestCase):
    def setUp(self):
        why = missing()
        if why:
            self.skipTest(why)
        for language in ("de", "fr"):
            if not os.path.exists(os.path.join(TRANSLATIONS, f"qtbase_{language}.qm")):
                self.skipTest(f"Qt's catalogues (qt6-translations-l10n) are not in {TRANSLATIONS}")

    @staticmethod
    def wait_box(s, bus, title, program):
        """What the box shows, once it is on the screen and has the keyboard: a box is mapped a
        moment before it gets the focus, and a key typed in between goes to the window it blocks."""
        box = bus.wait_box(APPLICATION, title, program)
        window = s.wait_visible(title)
        wait_for(f"the box titled {title!r} to have the keyboard focus", lambda: s.windows.focused() == window,
                 process=program)
        return box

    def read_boxes(self, name, variables):
        """Opens the three boxes under these variables and reads them; the question is answered
        Yes by its shortcut and the farewell closed, and the program must end with 0."""
        with Session(CONFIG, name, watch=False) as s, Accessibility(s.env) as bus:
            program = s.start(dict(bus.env(), **variables))
            window = s.wait_visible("Form1")
            wait_for("the window's full size", lambda: s.geometry(window)[2] == 680, process=program)
            press(s, 1)
            credits = self.wait_box(s, bus, CREDITS, program)
            s.xdotool("key", "Escape")
            s.wait_gone(CREDITS)
            press(s, 3)
            question = self.wait_box(s, bus, QUESTION, program)
            # The Yes button's own shortcut answers, wherever it is in its word.
            s.xdotool("key", shortcut_key(question["buttons"][0][1]))
            farewell = self.wait_box(s, bus, FAREWELL, program)
            s.xdotool("key", "Return")
            status, errors = s.wait_exit()
            self.assertEqual((status, errors), (0, ""))
            return credits, question, farewell

    def test_the_buttons_speak_the_desktops_language_and_nothing_else_changes(self):
        reference = None
        for name, variables, yes_no, ok in DESKTOPS:
            with self.subTest(desktop=name):
                credits, question, farewell = self.read_boxes(name.replace(" ", "_"), variables)
                self.assertEqual(question["buttons"], yes_no)
                self.assertEqual([text for text, _ in credits["buttons"]], [ok])
                self.assertEqual([text for text, _ in farewell["buttons"]], [ok])
                words = [(box["title"], box["texts"]) for box in (credits, question, farewell)]
                if reference is None:
                    reference = words
                    self.assertEqual(words[1], (QUESTION, ["Do You want to Exit?"]))
                # Titles and texts byte for byte as on the English desktop.
                self.assertEqual(words, reference)


def main():
    global CONFIG
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--artifacts", required=True)
    args, rest = parser.parse_known_args()
    CONFIG = Config(args)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
