#!/usr/bin/python3
"""Figures of a held macro import in the whole program, measured on the test build inside the private desktop of
tests/harness/run_desktop.sh. It prints figures and asserts nothing.

  handed over to dialog shown  from the start of a second process that names a risky macro file to the moment
                               the running program's page shows the question (read through the page probe), p50
                               and range over --runs hand-overs, idle and with one busy process per core; the
                               floor beside it is the second process's own life (start, hand-over, exit)

  bridge answer while checking  while the program reads and scans the largest file the reader accepts (handed
                               over by a second start), the page calls a binding every 50 ms and times each answer
                               (promise settled in the page): p50 and max over the check, idle and with one busy
                               process per core; the floor beside it is the same calls with no check running, and
                               the check's own length from hand-over to its end is given too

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


CHECKING = "!document.getElementById('import-check').classList.contains('hidden')"
SAMPLER = ("(window.__rt = [], window.__sampling = true, (function tick() { const t0 = performance.now();"
           " window.getProfiles().then(function () { window.__rt.push(performance.now() - t0);"
           " if (window.__sampling) setTimeout(tick, 50); }); })(), 1)")


def write_largest(path):
    """Exactly the reader's bound of key presses, one a line, letters in turn."""
    limit = 134217728
    lines = ["Largest\n"]
    size = len(lines[0])
    i = 0
    while True:
        line = "3,0,0,0,0,%d,1,0\n" % (65 + i % 26)
        if size + len(line) > limit:
            break
        lines.append(line)
        size += len(line)
        i += 1
    with open(path, "w") as f:
        f.write("".join(lines))
        f.write("\n" * (limit - size))


def sample_answers(page, seconds):
    page.js(SAMPLER)
    time.sleep(seconds)
    page.js("(window.__sampling = false, 1)")
    return [t / 1000 for t in page.js("window.__rt")]


def answers_while_checking(first, page, largest):
    """Bridge answers during one check of the largest file, and the check's length."""
    started = time.monotonic()
    page.js(SAMPLER)
    subprocess.run([pt.ARGS.app, largest], env=second_env(first), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    pt.wait_for("the check to show", lambda: page.js(CHECKING), 120, step=0.05)
    pt.wait_for("the check to end", lambda: not page.js(CHECKING), 600, step=0.1)
    length = time.monotonic() - started
    page.js("(window.__sampling = false, 1)")
    return [t / 1000 for t in page.js("window.__rt")], length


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
        largest = os.path.join(first.home, "Largest.bwcmacro")
        write_largest(largest)
        for label in ("idle", "loaded"):
            with BusyCores() if label == "loaded" else contextlib.nullcontext():
                floor = sample_answers(page, 3)
                during, length = answers_while_checking(first, page, largest)
            print("%s (load average %.2f): bridge answer while the largest file is checked p50 %.1f ms, max %.1f ms "
                  "(%d answers over a check of %.1f s); floor with no check p50 %.1f ms, max %.1f ms"
                  % (label, os.getloadavg()[0], 1000 * statistics.median(during), 1000 * max(during), len(during),
                     length, 1000 * statistics.median(floor), 1000 * max(floor)))
            # The profile the check imported goes again, so the next run adds the same.
            page.js("(window.deleteProfile(), 1)")
        first.stop()
    finally:
        first.kill()


if __name__ == "__main__":
    sys.exit(main())
