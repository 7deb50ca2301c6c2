"""Waiting for a condition, never for a fixed time: CI machines are slow and shared."""

import time

# Generous: a loaded two-core machine may take seconds where a desktop takes milliseconds.
TIMEOUT = 30.0
POLL = 0.02


class Failure(AssertionError):
    """What a test saw go wrong, said in the words of what it checks."""


class WaitTimeout(Failure):
    """A wait that ran out; its message names what was awaited."""


def wait_for(what, condition, timeout=TIMEOUT, process=None, interval=POLL, pause=time.sleep):
    """Polls condition() until it gives something truthy, and returns that.

    what names the awaited thing in the failure's message. With process, the wait fails as soon as
    that process has ended, since nothing it was to do can come any more. pause(seconds) is how the
    wait idles between polls: a caller with a condition variable passes its wait, so that a change
    wakes it at once.
    """
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if process is not None and process.poll() is not None:
            raise WaitTimeout(f"the program exited with status {process.returncode} while we waited for {what}")
        left = deadline - time.monotonic()
        if left <= 0:
            raise WaitTimeout(f"timed out after {timeout:.0f} s waiting for {what}")
        pause(min(interval, left))
