"""The opening's figures (../opening.figures), and the rectangles they give on a screen."""

import math
from pathlib import Path

FIGURES_FILE = Path(__file__).resolve().parent.parent / "opening.figures"


def read_figures(path=FIGURES_FILE):
    figures = {}
    for number, line in enumerate(Path(path).read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, equals, value = (part.strip() for part in line.partition("="))
        if not equals or not name.isidentifier():
            raise ValueError(f"{path}:{number}: not a 'name = integer' line")
        figures[name] = int(value)
    return figures


FIGURES = read_figures()


def lround(value):
    """Rounds half away from zero, as the runtime does."""
    return int(math.copysign(math.floor(abs(value) + 0.5), value))


def _rectangle(screen, dpi, left_twips, top_twips, width_twips, height_twips):
    tpp = FIGURES["twips_per_inch"] / dpi
    left = screen[0] * tpp / 2 + left_twips
    top = screen[1] * tpp / 2 + top_twips
    x, y = lround(left / tpp), lround(top / tpp)
    return (x, y, lround((left + width_twips) / tpp) - x, lround((top + height_twips) / tpp) - y)


def expected_rectangles(screen, dpi=96):
    """The window's rectangle in pixels after each step: twips from the screen's centre, rounded
    edge by edge."""
    f = FIGURES
    return [_rectangle(screen, dpi, -f["left_step_twips"] * n, -f["top_step_twips"] * n,
                       f["width_step_twips"] * n, f["height_step_twips"] * n)
            for n in range(1, f["ticks"] + 1)]


def final_rectangle(screen, dpi=96):
    """Where the opening ends: the full size centred on the screen, rounded edge by edge."""
    w, h = FIGURES["full_width_twips"], FIGURES["full_height_twips"]
    return _rectangle(screen, dpi, -w / 2, -h / 2, w, h)
