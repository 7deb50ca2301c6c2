"""What the tests and the benchmarks share: a private X server, waiting, window queries, and the
opening's figures that the program is held to."""

from .opening import FIGURES, expected_rectangles, final_rectangle
from .wait import TIMEOUT, Failure, WaitTimeout, wait_for
from .windows import ToolFailed, Windows
from .xserver import ServerFailed, XServer

__all__ = ["FIGURES", "TIMEOUT", "Failure", "ServerFailed", "ToolFailed", "WaitTimeout", "Windows", "XServer",
           "expected_rectangles", "final_rectangle", "wait_for"]
