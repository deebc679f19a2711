"""The one limit of every wait in the Python drivers, as tests/support/time_scale.h is for the C++ tests.

A wait ends as soon as its condition holds; its limit only decides when a stuck program is called a failure, so
it is generous and grows with BWC_TEST_TIME_SCALE (a positive number, 1 when unset), which the test command
raises when the machine is loaded and ctest's time-outs follow.
"""

import os
import statistics
import time


def _read_scale():
    text = os.environ.get("BWC_TEST_TIME_SCALE", "")
    try:
        value = float(text)
    except ValueError:
        return 1.0
    return value if 0 < value <= 1000 else 1.0


SCALE = _read_scale()


def scaled(seconds):
    """A limit in seconds stretched by the time scale."""
    return seconds * SCALE


def wait_for(what, pred, timeout=20.0, step=0.05):
    """Polls pred until it gives a true value and returns that; fails after the scaled time-out."""
    limit = scaled(timeout)
    deadline = time.monotonic() + limit
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (limit, what))
        time.sleep(step)


def sleep_floor(seconds, rounds=5):
    """How long asking to sleep `seconds` takes on this machine now (the median of a few rounds): the floor that a
    test judges another process's timer against, instead of the wall clock, which a loaded machine stretches."""
    took = []
    for _ in range(rounds):
        start = time.monotonic()
        time.sleep(seconds)
        took.append(time.monotonic() - start)
    return statistics.median(took)
