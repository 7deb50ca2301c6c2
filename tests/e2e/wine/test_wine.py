#!/usr/bin/env python3
"""Runs the real Quenlow.exe under Wine, on an Xvfb display of its own, and checks what a
person at the screen would see and do. The prefix, the display and the session are harness.py's.

  test_wine.py prefix --prefix DIR            make a fresh 32-bit prefix (the tests' fixture)
  test_wine.py run CASE --prefix DIR --exe EXE --watch X11_WATCH --picture JPEG --artifacts DIR
                [--probe PROBE_EXE] [--conformance CONFORMANCE_EXE] [--bare BARE_BOXES_EXE]
  test_wine.py stop --prefix DIR              end whatever still runs in the prefix
"""

import argparse
import math
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (FOCUS_GRACE, SCREEN, START_TIMEOUT, STEP_TIMEOUT, Session, check, log,  # noqa: E402
                     make_prefix, need_tools, run_checked, stop_prefix, wine_environment)
from quenlow_testkit import FIGURES, expected_rectangles, final_rectangle  # noqa: E402

TICKS = FIGURES["ticks"]
PICTURE_SIZE = (698, 483)
BACKGROUND = bytes((0xF0, 0xF0, 0xF0))  # Form1's background colour


def expected_ticks(dpi=96):
    """The window's rectangle in pixels after each tick: twips from the centre, edge by edge."""
    return expected_rectangles(SCREEN, dpi)


def completed_ticks(form):
    """The rectangles the window showed after each whole tick.

    A tick reaches X as one move and resize; a tick ends with the change that moves the top
    edge, or with the first mapping, which shows the first tick's rectangle.
    """
    ticks, shown = [], None
    for stamp, rect, mapped in form.history:
        if mapped and (shown is None or rect[1] != shown[1]):
            ticks.append((stamp, rect))
        if mapped:
            shown = rect
    return ticks


def centre(rect):
    return rect[0] + rect[2] / 2, rect[1] + rect[3] / 2



def wait_opened(session):
    form = session.display.wait_window("Form1", START_TIMEOUT)
    log("the window is there")
    final = expected_ticks(session.dpi)[-1]
    session.display.wait_for("the window to reach %s (it holds %s)" % (final, form.rect),
                             lambda: form.rect == final, START_TIMEOUT)
    return form


def check_opening(session, form):
    """Unmapped while it has no area, then exactly the rectangles of every tick about the centre."""
    completed = completed_ticks(form)
    stamps, ticks = [c[0] for c in completed], [c[1] for c in completed]
    expected = expected_ticks(session.dpi)

    # The runtime shows the window with no area; X cannot make such a window, so it stays
    # unmapped until the first tick gives it area, rather than showing a pixel nobody paints.
    first = form.first_map
    check(first == expected[0], "the window was first shown at %s, not at the first tick's %s" % (first, expected[0]))
    # Never larger than the full size, a pixel of rounding aside (not at its stored size).
    shown = [rect for _, rect, mapped in form.history if mapped]
    check(all(r[2] <= expected[-1][2] + 1 and r[3] <= expected[-1][3] + 1 for r in shown),
          "the window was shown larger than its full size (at its stored size?)")
    check(ticks == expected,
          "after each tick the window should hold\n  %s\nbut held\n  %s" % (expected, ticks))
    for rect in ticks:
        cx, cy = centre(rect)
        check(abs(cx - SCREEN[0] / 2) <= 1 and abs(cy - SCREEN[1] / 2) <= 1,
              "after a tick the window %s is not centred on the screen" % (rect,))
    # Reported, not judged: the pace is the benchmarks' business.
    log("ticks 1 to %d took %.0f ms (%d ms at exactly %d ms a tick)"
        % (TICKS, stamps[-1] - stamps[0], (TICKS - 1) * FIGURES["tick_ms"], FIGURES["tick_ms"]))


def close_from_outside(session):
    """WM_CLOSE, as Windows sends it when the task manager or a shutdown closes a program."""
    subprocess.run(["wine", "taskkill", "/im", "Quenlow.exe"], timeout=STEP_TIMEOUT,
                   env=wine_environment(session.prefix, session.display.display),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def case_opening(args):
    """The opening at 96 dpi and the picture without a frame; no tick after the last; then
    WM_CLOSE from outside ends the run with status 0."""
    with Session(args, "opening") as session:
        form = wait_opened(session)
        check(expected_ticks()[-1] == final_rectangle(SCREEN), "the last tick does not give the full size")
        check_opening(session, form)
        check_picture(session, args.picture, form.rect)

        # No 86th tick: nothing moves the window while a box opens and closes.
        credits = open_box(session, 1, "Quenlow")
        close_box(session, credits, "Return")
        check(form.rect == expected_ticks()[-1] and len(completed_ticks(form)) == TICKS,
              "the window changed after the last tick: %s" % (form.rect,))

        close_from_outside(session)
        status = session.exit_status()
        check(status == 0, "WM_CLOSE ended the run with status %d, not 0" % status)


def case_opening_120dpi(args):
    """At 120 dpi a twip is 1/12 px: the window ends 850 px wide, larger than the picture,
    and Form1's background colour fills the rest; then Alt+F4 ends the run with status 0."""
    with Session(args, "opening_120dpi", dpi=120) as session:
        form = wait_opened(session)
        check_opening(session, form)
        check(form.rect[2] > PICTURE_SIZE[0] and form.rect[3] > PICTURE_SIZE[1],
              "the window %s does not reach past the picture" % (form.rect,))
        check_picture(session, args.picture, form.rect)

        # Windows turns Alt+F4 into WM_CLOSE; the window has the focus from the start.
        session.display.key(form, "alt+F4")
        status = session.exit_status()
        check(status == 0, "Alt+F4 ended the run with status %d, not 0" % status)


def check_picture(session, picture, rect):
    """The window shows the picture's top-left part pixel for pixel, with no frame, and
    Form1's background colour wherever the window is larger than the picture."""
    decoded = subprocess.run(["stream", "-map", "rgb", "-storage-type", "char", str(picture), "-"],
                             capture_output=True, timeout=60, check=True).stdout
    check(len(decoded) == PICTURE_SIZE[0] * PICTURE_SIZE[1] * 3, "the picture is not 698 x 483")
    x0, y0, w, h = rect
    shown_w, shown_h = min(w, PICTURE_SIZE[0]), min(h, PICTURE_SIZE[1])

    def compare(screen):
        width, _, pixels = screen
        total, worst_edge, bare_rows = 0, 0.0, 0
        for y in range(h):
            start = ((y0 + y) * width + x0) * 3
            rest = pixels[start:start + w * 3]
            if y < shown_h:
                row, rest = rest[:shown_w * 3], rest[shown_w * 3:]
                want = decoded[y * PICTURE_SIZE[0] * 3:(y * PICTURE_SIZE[0] + shown_w) * 3]
                line = [abs(a - b) for a, b in zip(row, want)]
                total += sum(line)
                # A frame would show along the window's edges.
                if y in (0, shown_h - 1):
                    worst_edge = max(worst_edge, sum(line) / len(line))
                worst_edge = max(worst_edge, sum(line[:3]) / 3, sum(line[-3:]) / 3)
            if rest != BACKGROUND * (len(rest) // 3):
                bare_rows += 1
        return total / (shown_w * shown_h * 3), worst_edge, bare_rows

    # Wine sends what the window painted to X a moment after the paint: poll for it.
    deadline = time.monotonic() + STEP_TIMEOUT
    while True:
        screen = session.display.screenshot()
        mean, edge, bare_rows = compare(screen)
        # The same JPEG decoded by Wine and by ImageMagick differs by rounding at most;
        # a frame, a scaled or shifted picture or the background colour differs by far more.
        if mean < 2.0 and edge < 24 and bare_rows == 0:
            break
        if time.monotonic() > deadline:
            raise AssertionError("the window does not show the picture: mean difference %.1f, worst "
                                 "edge %.1f per channel, %d rows with a wrong background beyond it"
                                 % (mean, edge, bare_rows))
    width, _, pixels = screen
    outside = [(x0 - 1, y0 + h // 2), (x0 + w, y0 + h // 2), (x0 + w // 2, y0 - 1), (x0 + w // 2, y0 + h)]
    for x, y in outside:
        at = (y * width + x) * 3
        check(pixels[at:at + 3] == b"\0\0\0", "the screen round the window is not bare at (%d, %d)" % (x, y))
    log("the window shows the picture: mean difference %.2f, worst edge %.2f" % (mean, edge))


def open_box(session, button, title, place=0):
    # Two presses of one button within Windows' double-click time and rectangle make a
    # double click, whose second press makes no click; a box answered at once
    # leaves the next press inside that time, so each press lands 100 px from the last.
    x = SCREEN[0] // 2 + 100 * (place % 3 - 1)
    session.display.click(x, SCREEN[1] // 2, button)
    return session.display.wait_window(title)


def answer_box(session, box, key):
    session.display.box_keys(box, key)


def close_box(session, box, key, owner=None):
    answer_box(session, box, key)
    session.display.wait_for('the "%s" box to close' % box.name, lambda: box.destroyed or not box.mapped)
    if owner is not None:
        # Wine gives the X focus back to the owner a moment after the box goes, stamped with
        # the server's time then; a box opened by a press made before that asks for the focus
        # with the press's older time, and X ignores it. Press only once the owner has it, and
        # once the box is destroyed: Wine unmaps it, focuses the owner, and only then ends it.
        session.display.wait_for('the "%s" box to be destroyed' % box.name, lambda: box.destroyed)
        session.display.wait_focus(owner)


def check_centred_on(box, form):
    bx, by = centre(box.rect)
    fx, fy = centre(form.rect)
    check(abs(bx - fx) <= 1 and abs(by - fy) <= 1,
          'the "%s" box %s is not centred on the window %s' % (box.name, box.rect, form.rect))


def case_boxes(args):
    """Each box with its title, answered from the keyboard: credits, No, then Yes and the
    farewell, after which the run ends with status 0."""
    with Session(args, "boxes") as session:
        form = wait_opened(session)
        # The first press, too, waits for the window's own focus, taken when it was shown.
        session.display.wait_focus(form)

        credits = open_box(session, 1, "Quenlow")
        check_centred_on(credits, form)
        close_box(session, credits, "Return", owner=form)
        check(session.running() and form.mapped, "the run ended after the credits box")

        question = open_box(session, 3, "Exit", place=1)
        check_centred_on(question, form)
        close_box(session, question, "n", owner=form)
        check(session.running() and form.mapped, "the run ended after No")
        check(session.display.window("Thank You") is None, "No showed the farewell")

        # Yes is the default button, so Return answers Yes.
        question = open_box(session, 3, "Exit", place=2)
        answer_box(session, question, "Return")
        farewell = session.display.wait_window("Thank You")
        check_centred_on(farewell, form)
        check(session.running() and form.mapped and not form.destroyed,
              "the window went before the farewell was closed")
        close_box(session, farewell, "Return")
        status = session.exit_status()
        check(status == 0, "Yes and the farewell ended the run with status %d, not 0" % status)
        check(form.destroyed or not form.mapped, "the window is still on the screen")


def case_close_in_box(args):
    """WM_CLOSE while the exit question is open closes the box with the window, shows no
    farewell and ends the run with status 0."""
    with Session(args, "close_in_box") as session:
        wait_opened(session)
        question = open_box(session, 3, "Exit")
        close_from_outside(session)
        status = session.exit_status()
        check(status == 0, "WM_CLOSE in the box ended the run with status %d, not 0" % status)
        check(question.destroyed, "the question outlived the program")
        check(session.display.window("Thank You", alive=False) is None, "the farewell was shown")


def set_double_click_time(prefix, milliseconds):
    env = wine_environment(prefix)
    run_checked(["wine", "reg", "add", r"HKCU\Control Panel\Mouse", "/v", "DoubleClickSpeed", "/t", "REG_SZ",
                 "/d", str(milliseconds), "/f"], env, STEP_TIMEOUT, "wine reg add")
    run_checked(["wineserver", "-w"], env, 120, "wineserver -w")


def case_press_again(args):
    """A right press answered No from the keyboard and at once a right press again at the
    same place, within the double-click time: Windows reports that one as a double click,
    and the question comes again."""
    # Windows' longest double-click time, so that a slow machine still makes one; the
    # prefix gets its default back for the cases after this one.
    double_click_ms = 5000
    set_double_click_time(args.prefix, double_click_ms)
    try:
        with Session(args, "press_again") as session:
            form = wait_opened(session)
            x, y = SCREEN[0] // 2 - 100, SCREEN[1] // 2
            started = time.monotonic()
            session.display.click(x, y, 3)
            question = session.display.wait_window("Exit")
            close_box(session, question, "n", owner=form)
            session.display.click(x, y, 3)
            # An upper bound of the two presses' distance in the server's time.
            took = time.monotonic() - started
            # A click on the box between them (a focus rescue) leaves the second press a single one,
            # which asks again all the same.
            log("the two presses came within %.0f ms (double-click time %d ms)%s"
                % (took * 1000, double_click_ms, ": no double click" if took * 1000 >= double_click_ms else
                   ": a rescue's click between them, no double click" if session.display.rescues else ""))
            again = session.display.wait_window("Exit")
            check(again is not question, "no new question")
            close_box(session, again, "n", owner=form)
            check(session.running() and form.mapped, "the run ended after No")
            check(session.display.window("Thank You") is None, "No showed the farewell")
            close_from_outside(session)
            status = session.exit_status()
            check(status == 0, "WM_CLOSE ended the run with status %d, not 0" % status)
    finally:
        set_double_click_time(args.prefix, 500)


# The box_focus case: how many boxes each program shows, in two sessions each, and how
# unlikely Quenlow.exe's share of the losses must be, were its boxes no worse, to fail.
FOCUS_BOXES = 40
FOCUS_ALPHA = 0.001


def quenlow_questions(args, case, count):
    """Quenlow.exe's exit question count times, each answered No; gives its focus rescues."""
    with Session(args, case) as session:
        form = wait_opened(session)
        session.display.wait_focus(form)
        for place in range(count):
            question = open_box(session, 3, "Exit", place=place)
            close_box(session, question, "n", owner=form)
        check(session.running() and form.mapped, "the run ended after No")
        check(session.display.window("Thank You", alive=False) is None, "No showed the farewell")
        close_from_outside(session)
        status = session.exit_status()
        check(status == 0, "WM_CLOSE ended the run with status %d, not 0" % status)
        return session.display.rescues


def bare_questions(args, case, count):
    """bare_boxes.exe's count boxes, each answered No; gives its focus rescues."""
    with Session(args, case, exe=args.bare, arguments=[count]) as session:
        for number in range(1, count + 1):
            box = session.display.wait_window("Box %d of %d" % (number, count),
                                              START_TIMEOUT if number == 1 else STEP_TIMEOUT)
            close_box(session, box, "n")
        status = session.exit_status()
        check(status == 0, "bare_boxes.exe ended with status %d: a box was not answered No" % status)
        return session.display.rescues


def more_often_by_chance(lost, bare_lost, boxes):
    """The chance that Quenlow.exe would lose at least lost of its boxes were a box of either
    program as likely to lose the focus (Fisher's exact test, one-sided).

    Given that the two programs lost lost + bare_lost boxes between them, and that a box's
    loss depends on neither the program nor the other boxes, which boxes they were is a draw
    without replacement from all 2 * boxes: Quenlow's count is hypergeometric whatever the
    chance of a loss under this load is, which is why no figure of that chance is needed.
    """
    total = lost + bare_lost
    ways = math.comb(2 * boxes, total)
    return sum(math.comb(boxes, k) * math.comb(boxes, total - k)
               for k in range(lost, min(total, boxes) + 1)) / ways


def case_box_focus(args):
    """Quenlow.exe's boxes take the keyboard focus no less often than a bare Win32 program's.

    Wine 8 loses it on a few boxes of any program under load (harness.Display.box_keys), so
    the case counts the focus rescues of FOCUS_BOXES boxes of each, on displays alike and under
    the same load, and fails only when Quenlow's share of the losses is one that equal chances
    give less than once in 1/FOCUS_ALPHA runs: with 40 boxes each, 10 losses against none, 14
    against 2. The sessions run bare, Quenlow, Quenlow, bare, so that a load that rises or falls
    during the case weighs on both alike; losses still come in bursts with the load, which makes
    a lopsided split likelier than the test assumes, and the small FOCUS_ALPHA leaves room for
    that. A box that never comes, a wrong answer or a program that does not end fails the case
    as in every other."""
    if args.bare is None:
        sys.exit("the box_focus case needs --bare")
    half = FOCUS_BOXES // 2
    bare_lost = bare_questions(args, "box_focus-bare1", half)
    lost = quenlow_questions(args, "box_focus-quenlow1", half)
    lost += quenlow_questions(args, "box_focus-quenlow2", half)
    bare_lost += bare_questions(args, "box_focus-bare2", half)
    chance = more_often_by_chance(lost, bare_lost, FOCUS_BOXES)
    log("boxes without the focus after %.0f s: Quenlow.exe %d of %d, bare_boxes.exe %d of %d (chance %.3g)"
        % (FOCUS_GRACE, lost, FOCUS_BOXES, bare_lost, FOCUS_BOXES, chance))
    check(chance >= FOCUS_ALPHA,
          "Quenlow.exe's boxes lost the keyboard focus in %d of %d, a bare program's in %d of %d: a share "
          "that equal chances give %.2g of the time" % (lost, FOCUS_BOXES, bare_lost, FOCUS_BOXES, chance))


def run_test_program(args, case, exe, what):
    """Runs one of the backend's own test programs, which say what they check on stdout."""
    with Session(args, case, exe=exe) as session:
        try:
            status = session.exit_status(START_TIMEOUT)
        finally:
            session.log.flush()
            print(session.wine_log.read_text(errors="replace"), end="")
        check(status == 0, "%s ended with status %d" % (what, status))


def case_backend(args):
    """The backend's own test program, which drives it through the Platform interface."""
    run_test_program(args, "backend", args.probe, "the backend's test program")


def case_conformance(args):
    """The backend contract's conformance suite, with the Win32 backend's driver."""
    run_test_program(args, "conformance", args.conformance, "the conformance suite")


CASES = {"opening": case_opening, "opening_120dpi": case_opening_120dpi, "boxes": case_boxes,
         "close_in_box": case_close_in_box, "press_again": case_press_again, "box_focus": case_box_focus,
         "backend": case_backend, "conformance": case_conformance}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=["prefix", "run", "stop"])
    parser.add_argument("case", nargs="?", choices=sorted(CASES))
    parser.add_argument("--prefix", required=True, type=lambda p: Path(p).resolve())
    parser.add_argument("--exe", type=Path)
    parser.add_argument("--probe", type=Path, help="the backend's test program, for the backend case")
    parser.add_argument("--conformance", type=Path, help="the backend's conformance runner, for the conformance case")
    parser.add_argument("--bare", type=Path, help="bare_boxes.exe, for the box_focus case")
    parser.add_argument("--watch")
    parser.add_argument("--picture", type=Path)
    parser.add_argument("--artifacts", type=Path)
    args = parser.parse_args(argv)
    if args.command == "prefix":
        make_prefix(args.prefix)
    elif args.command == "stop":
        stop_prefix(args.prefix)
    else:
        need_tools("wine", "wineserver", "Xvfb", "xdotool", "import", "stream")
        if args.case is None or not all((args.exe, args.watch, args.picture, args.artifacts)):
            parser.error("run needs a case, --exe, --watch, --picture and --artifacts")
        if not (args.prefix / "system.reg").exists():
            sys.exit("no Wine prefix at %s: run the prefix step first" % args.prefix)
        started = time.monotonic()
        CASES[args.case](args)
        print("%s passed in %.1f s" % (args.case, time.monotonic() - started))


if __name__ == "__main__":
    main(sys.argv[1:])
