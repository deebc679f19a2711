#!/usr/bin/python3
"""Start to the main page, pinned to two cores: from the start of the process to the main page answering a
binding (its first status poll: status.txt appears, written by the getTrackerStatus binding the page calls once
its settings and themes are in), p50 and range over --runs starts of the test build, each with a fresh home.
Inside the private desktop of tests/harness/run_desktop.sh. Idle, then with one busy process on each of the two
cores. Beside it, the floor taken in the same run and on the same cores: a process started and waited for
(/bin/true), and a bare WebKitGTK window (bench/startup_floor.cpp) from its start to its page answering a script
message handler. Prints; asserts nothing.

With --trace [RUNS], RUNS more starts (5) per condition under `strace -f -ttt` (the main process and every process
it starts), and the p50 times of the start-up's landmarks from them: the WebKit processes started, the main page
read, the first status poll written, and the spare panel process if one starts; and the phases between: process
start to the main page requested, to the web process started, to the first poll (the web process's own start, the
page's parsing and the page's calls before its poll).

Run: build/bench/startup_bench  (a script that starts this under run_desktop.sh --wm --dbus)
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "program"))
import program_test as pt  # noqa: E402  (the whole-program tests' way of starting and watching the program)

import busy_load  # noqa: E402  (beside this script: the benches' busy processes, which end with their bench)

CORES = {0, 1}


def pinned():
    os.sched_setaffinity(0, CORES)


def start_to_main_page(runs):
    times = []
    for i in range(runs):
        p = pt.Program("bench-startup-%d" % i)
        # The status file is looked for every millisecond; a poll's own wait would add to the figure.
        if os.path.exists(p.path("status.txt")):
            os.remove(p.path("status.txt"))
        p.log = open(p.log_path, "wb")
        p.started = time.monotonic()
        p.proc = subprocess.Popen([pt.ARGS.app], env=p.env, stdout=p.log, stderr=subprocess.STDOUT,
                                  preexec_fn=pinned)
        pt.wait_for("the main page's first status poll", lambda: p.alive_check() and
                    os.path.exists(p.path("status.txt")), 60, 0.001)
        times.append(time.monotonic() - p.started)
        assert p.stop() == 0, p.output()
    return times


def floor(runs):
    spawn, page = [], []
    for _ in range(runs):
        started = time.monotonic()
        subprocess.run(["/bin/true"], check=True, preexec_fn=pinned)
        spawn.append(time.monotonic() - started)
        started = time.monotonic()
        proc = subprocess.Popen([pt.ARGS.floor], stdout=subprocess.PIPE, text=True,
                                env=dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1"), preexec_fn=pinned)
        line = proc.stdout.readline()
        page.append(time.monotonic() - started)
        proc.kill()
        proc.wait()
        assert line.strip() == "ready", line
    return spawn, page


LANDMARKS = [
    ("session read", re.compile(r'openat\([^)]*/session\.dat"')),
    ("themes folder scanned", re.compile(r'openat\([^)]*/themes"')),
    ("WebKit web process started", re.compile(r'execve\("[^"]*WebKitWebProcess"')),
    ("WebKit network process started", re.compile(r'execve\("[^"]*WebKitNetworkProcess"')),
    ("main page read", re.compile(r'openat\([^)]*/ui/index\.html"')),
    ("first status poll written", re.compile(r'(openat|rename)\([^)]*status\.txt')),
    ("a panel process started (--child)", re.compile(r'execve\([^)]*"--child"')),
]


def traced_start(i):
    """One start under strace -f, stopped only at the calls it looks for (seccomp): the landmarks' times from the
    start, in ms."""
    p = pt.Program("bench-startup-trace-%d" % i)
    out = os.path.join(p.home, "strace.txt")
    if os.path.exists(p.path("status.txt")):
        os.remove(p.path("status.txt"))
    p.log = open(p.log_path, "wb")
    p.started = time.monotonic()
    p.proc = subprocess.Popen(["strace", "-f", "--seccomp-bpf", "-ttt", "-s", "200", "-o", out,
                               "-e", "trace=execve,openat,rename,renameat,renameat2", pt.ARGS.app], env=p.env,
                              stdout=p.log, stderr=subprocess.STDOUT, preexec_fn=pinned)
    pt.wait_for("the first status poll", lambda: os.path.exists(p.path("status.txt")), 120, 0.005)
    time.sleep(3)  # what follows the first poll shows too (a spare started by itself, for one)
    # The signal goes to the program, not to strace, which ends with it.
    program = [int(x) for x in open("/proc/%d/task/%d/children" % (p.proc.pid, p.proc.pid)).read().split()]
    for pid in program:
        os.kill(pid, signal.SIGTERM)
    p.proc.wait(pt.scaled(60))
    first, seen = None, {}
    for row in open(out, encoding="utf-8", errors="replace"):
        parts = row.split(None, 2)
        if len(parts) < 3:
            continue
        try:
            t = float(parts[1])
        except ValueError:
            continue
        first = t if first is None else first
        for name, pattern in LANDMARKS:
            if name not in seen and pattern.search(parts[2]):
                seen[name] = (t - first) * 1000
    return seen


# The phases of a start: to the page's request (the main page read), the web process's start after it, and from
# there to the first poll (the web process's own start, the page's parsing and its chain of calls to the poll).
PHASES = [
    ("process start to the main page requested", None, "main page read"),
    ("page requested to the web process started", "main page read", "WebKit web process started"),
    ("web process started to the first status poll", "WebKit web process started", "first status poll written"),
]


def trace(label, runs):
    starts = [traced_start(i) for i in range(runs)]
    print("  traced starts, %s (p50 of %d; strace stops the program at each call it looks for):" % (label, runs))
    for name, _ in LANDMARKS:
        times = [s[name] for s in starts if name in s]
        print("    %-50s %s" % (name, "%.0f ms" % statistics.median(times) if times else "-"))
    for name, since, until in PHASES:
        spans = [s[until] - (s[since] if since else 0) for s in starts if until in s and (not since or since in s)]
        print("    phase: %-43s %s" % (name, "%.0f ms" % statistics.median(spans) if spans else "-"))


def figure(runs, label, trace_runs):
    times = start_to_main_page(runs)
    spawn, page = floor(max(3, runs // 2))
    print("%s, pinned to cores %s: start to the main page answering p50 %.0f ms (min %.0f, max %.0f, %d runs); "
          "floor: /bin/true %.1f ms, a bare WebKitGTK page answering %.0f ms (p50)" %
          (label, ",".join(str(c) for c in sorted(CORES)), 1000 * statistics.median(times), 1000 * min(times),
           1000 * max(times), len(times), 1000 * statistics.median(spawn), 1000 * statistics.median(page)))
    if trace_runs:
        trace(label, trace_runs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--floor", required=True, help="the bare WebKitGTK window (build/bench/startup_floor)")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--trace", type=int, nargs="?", const=5, default=0, metavar="RUNS",
                        help="also RUNS starts (5) under strace, for the landmarks and the phases")
    parser.add_argument("--idle-only", action="store_true")
    parser.add_argument("--cores", default="0,1", help="the two cores to pin to, as taskset takes them")
    args = parser.parse_args()
    CORES.clear()
    CORES.update(int(c) for c in args.cores.split(","))
    pt.ARGS = argparse.Namespace(exe=args.exe, floor=args.floor, shots=tempfile.mkdtemp(prefix="bwc-bench-shots-"))
    pt.WORK = tempfile.mkdtemp(prefix="bwc-bench-", dir=os.environ.get("BWC_HARNESS_TMP"))
    pt.ARGS.app = pt.make_app_copy(args.exe, os.path.join(pt.WORK, "app"))
    print("machine: %d CPUs, load average %s" % (os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))
    figure(args.runs, "idle", args.trace)
    if args.idle_only:
        return
    burners = [busy_load.spin(["taskset", "-c", str(c)]) for c in CORES]
    try:
        time.sleep(0.5)
        figure(args.runs, "one busy process on each of those cores", args.trace)
    finally:
        for b in burners:
            b.kill()
            b.wait()


if __name__ == "__main__":
    main()
