#!/usr/bin/python3
"""Figures of a held macro import in the whole program, measured on the test build inside the private desktop of
tests/harness/run_desktop.sh. It prints figures and asserts nothing.

  handed over to dialog shown  from the start of a second process that names a risky macro file to the moment
                               the running program's page shows the question (read through the page probe), p50
                               and range over --runs hand-overs, idle and with one busy process per core; the
                               floor beside it is the second process's own life (start, hand-over, exit)

Run: build/bench/macro_program_bench  (a script that starts this under run_desktop.sh --wm --dbus)
"""
import argparse
import contextlib
import os
import statistics
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "program"))
import macro_exchange_test as mx  # noqa: E402
import pages_test as pg  # noqa: E402
import program_test as pt  # noqa: E402
from busy_load import BusyCores  # noqa: E402

SHOWN = "!document.getElementById('modal').classList.contains('hidden')"


def second_env(first):
    """The running program's environment without its control socket, as a person's second start has."""
    return {k: v for k, v in first.env.items() if k not in ("BWC_TEST_INPUT_SOCKET", "BWC_TEST_INPUT_DUMP")}


def hand_overs(first, page, risky, runs):
    shown = []
    for _ in range(runs):
        started = time.monotonic()
        second = subprocess.Popen([pt.ARGS.app, risky], env=second_env(first),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pt.wait_for("the dialog", lambda: page.js(SHOWN), 30, step=0.005)
        shown.append(time.monotonic() - started)
        second.wait(30)
        page.js("(document.getElementById('modal-cancel').click(), 1)")
        pt.wait_for("the dialog to close", lambda: not page.js(SHOWN), 30)
    return shown


def second_start_alone(first, runs):
    """The floor: a second start that hands over a file the program ignores, from its start to its end."""
    times = []
    other = os.path.join(first.home, "notes.txt")
    with open(other, "w") as f:
        f.write("nothing")
    for _ in range(runs):
        started = time.monotonic()
        subprocess.run([pt.ARGS.app, other], env=second_env(first),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        times.append(time.monotonic() - started)
    return times


def fmt(times):
    return "p50 %.0f ms (min %.0f, max %.0f, %d runs)" % (1000 * statistics.median(times), 1000 * min(times),
                                                           1000 * max(times), len(times))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    pt.WORK = tempfile.mkdtemp(prefix="bwc-bench-", dir=os.environ.get("BWC_HARNESS_TMP"))
    pt.ARGS = types.SimpleNamespace(shots=tempfile.mkdtemp(prefix="bwc-bench-shots-"), app=None)
    pg.ARGS = pt.ARGS
    pt.ARGS.app = pt.make_app_copy(args.exe, os.path.join(pt.WORK, "app"))
    print("machine: %d CPUs, load average %.2f" % (os.cpu_count(), os.getloadavg()[0]))
    first = pt.Program("bench-handover").start()
    try:
        first.wait_main_page(60)
        page = pg.Page(first)
        text, _ = mx.fourteen_findings()
        risky = mx.write(first.home, "Fourteen.bwcmacro", text)
        for label in ("idle", "loaded"):
            with BusyCores() if label == "loaded" else contextlib.nullcontext():
                shown = hand_overs(first, page, risky, args.runs)
                floor = second_start_alone(first, args.runs)
            print("%s: handed over to dialog shown %s; floor (second start alone) %s" % (label, fmt(shown), fmt(floor)))
        first.stop()
    finally:
        first.kill()


if __name__ == "__main__":
    sys.exit(main())
