#!/usr/bin/python3
"""Figures of the whole program, measured on the test build (the real program with the in-memory input kernel)
inside the private desktop of tests/harness/run_desktop.sh. It prints figures and asserts nothing.

  start to main page  from the start of the process to the main page's first status poll (status.txt appears;
                      the page asks for the application settings just before), p50 and range over --runs starts
  resident memory     VmRSS of the main process 2 s after the main page is up (WebKit's own web and network
                      processes are listed apart)
  idle CPU            CPU time of the idle main process over --idle seconds while the main page polls
  SIGTERM to exit     with a profile of 10^5 events, from the signal to the end of the process; the session is
                      still unsaved then, so the time includes writing the whole session.dat
  edit in a long list with 10^5 and 10^6 events: a row in the middle deleted through the page, to that row
                      showing the next event, and the longest binding round trip meanwhile (the GTK thread
                      answers bindings); idle and under load, beside the floor
  hand-over           a second start from another path (a copy of the program elsewhere, as an image mounted
                      afresh) while the main window is minimised, from its start to the main window active again;
                      idle and with one busy process per core, each beside the machine's floor taken then

Run: build/bench/program_bench  (a script that starts this under run_desktop.sh --wm --dbus)
"""
import argparse
import os
import signal
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "program"))
import program_test as pt  # noqa: E402  (the whole-program tests' way of starting and watching the program)
from busy_load import BusyCores  # noqa: E402


def rss_kib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % entry).read()
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError):
            continue
        if ppid == pid:
            out.append((int(entry), comm))
    return out


def start_to_main_page(runs):
    times = []
    for i in range(runs):
        p = pt.Program("bench-start-%d" % i)
        p.start()
        p.wait_main_page(60)
        # status.txt is written at the end of the poll; its time is close enough to the poll's start.
        times.append(time.monotonic() - p.started)
        assert p.stop() == 0
    return times


def memory_and_idle(idle_seconds):
    p = pt.Program("bench-idle")
    p.start()
    p.wait_main_page(60)
    time.sleep(2)
    rss = rss_kib(p.proc.pid)
    helpers = [(comm, rss_kib(pid)) for pid, comm in children(p.proc.pid)]
    before = cpu_seconds(p.proc.pid)
    polls_before = os.stat(p.path("status.txt")).st_mtime
    time.sleep(idle_seconds)
    cpu = cpu_seconds(p.proc.pid) - before
    polled = os.stat(p.path("status.txt")).st_mtime > polls_before
    assert p.stop() == 0
    return rss, helpers, cpu, polled


def sigterm_with_large_profile(events, runs):
    times = []
    for i in range(runs):
        home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
        data = os.path.join(home, ".local", "share", "Brindlewoxcast")
        os.makedirs(data, mode=0o700)
        # Settings line of a fresh start, then one profile of key presses and releases.
        lines = ["SETTINGS:0,0,0,100,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,100,1,10,120,32,32,0,0,0,121",
                 "CURRENT:1", "PROFILE:Default Tracking Profile", "PROFILE:Large"]
        for n in range(events):
            lines.append("3,%.4f,0,0,0,65,%d,0" % (n * 0.01, (n + 1) % 2))
        with open(os.path.join(data, "session.dat"), "w") as f:
            f.write("\n".join(lines) + "\n")
        p = pt.Program("bench-sigterm-%d" % i, home=home)
        p.start()
        p.wait_main_page(60)
        started = time.monotonic()
        p.proc.send_signal(signal.SIGTERM)
        assert p.wait(60) == 0
        times.append(time.monotonic() - started)
        saved = p.read("session.dat").count("\n3,")
        assert saved == events, saved
        if time.monotonic() - p.started > 5:
            print("  (run %d lasted over 5 s: the autosave may have written the session first)" % i)
    return times


def large_session_home(events, tag):
    """A home whose session holds a second profile, current, of `events` key presses and releases."""
    home = tempfile.mkdtemp(prefix="home-%s-" % tag, dir=pt.WORK)
    data = os.path.join(home, ".local", "share", "Brindlewoxcast")
    os.makedirs(data, mode=0o700)
    lines = ["SETTINGS:0,0,0,100,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,100,1,10,120,32,32,0,0,0,121",
             "CURRENT:1", "PROFILE:Default Tracking Profile", "PROFILE:Large"]
    for n in range(events):
        lines.append("3,%.4f,0,0,0,65,%d,0" % (n * 0.01, (n + 1) % 2))
    with open(os.path.join(data, "session.dat"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return home


# In the page: a row in the middle is selected and deleted with the page's Delete button; the time until that
# row shows the next event is taken in the page, while a probe calls a binding every 10 ms and keeps its longest
# round trip (a binding is answered on the GTK thread, so a stall there shows in it).
EDIT_JS = ("(function () { const d = %d; const sel = \"#events-list .ev[data-index='\" + d + \"']\";"
           " const before = document.querySelector(sel + ' .t').textContent; window.__edit = -1; window.__probe = 0;"
           " let done = false; (async function probe() { while (!done) { const t = performance.now();"
           " await window.getTrackerStatus(); window.__probe = Math.max(window.__probe, performance.now() - t);"
           " await new Promise((r) => setTimeout(r, 10)); } })(); const t0 = performance.now();"
           " (function check() { const r = document.querySelector(sel); if (r && !r.classList.contains('loading')"
           " && r.querySelector('.t').textContent !== before) { window.__edit = performance.now() - t0;"
           " setTimeout(() => { done = true; }, 300); } else requestAnimationFrame(check); })();"
           " document.getElementById('ev-del').click(); return true; })()")
MIDDLE_ROWS = ("Array.from(document.querySelectorAll('#events-list .ev'))"
               ".filter((r) => !r.classList.contains('loading') && Number(r.dataset.index) > 1000)")


def edit_in_large_list(events, runs):
    import pages_test  # noqa: E402  (its page probe)
    p = pt.Program("bench-edit-%d" % events, home=large_session_home(events, "edit"))
    p.start()
    p.wait_main_page(120)
    page = pages_test.Page(p)
    page.js("document.getElementById('panel-tracker').scrollIntoView()")
    page.wait_js("the list", "window.bwcPage.state.eventsTotal === %d" % events, 120)
    page.js("(function () { const l = document.getElementById('events-list'); l.scrollTop = l.scrollHeight / 2;"
            " return true; })()")
    page.wait_js("rows in the middle", MIDDLE_ROWS + ".length > 3", 60)
    edits, probes = [], []
    for _ in range(runs):
        d = page.js("(function () { const r = " + MIDDLE_ROWS + "[2]; r.click(); return Number(r.dataset.index); })()")
        page.wait_js("the row selected", "!document.getElementById('ev-del').disabled", 20)
        page.js(EDIT_JS % d)
        edits.append(page.wait_js("the edit shown", "window.__edit >= 0 ? window.__edit : null", 60) / 1000)
        time.sleep(0.5)
        probes.append(page.js("window.__probe") / 1000)
        time.sleep(1.5)  # the file's writer finishes before the next edit
    assert p.stop(timeout=120) == 0
    return edits, probes


def edit_figure(events, runs, label):
    edits, probes = edit_in_large_list(events, runs)
    print("%d events, %s: delete to the refreshed row in the page p50 %s (max %s); longest binding round trip "
          "meanwhile %s (%d runs); %s" % (events, label, fmt_ms(statistics.median(edits)), fmt_ms(max(edits)),
                                          fmt_ms(max(probes)), len(edits), floor(3)))


def handover_from_another_path(runs):
    first = pt.Program("bench-handover-first")
    first.start()
    first.wait_main_page(60)
    window = first.main_window()
    other = pt.make_app_copy(first_exe(), os.path.join(first.home, "mnt"))
    env = pt.Program("bench-handover-second", home=first.home, control=False).env
    times = []
    for _ in range(runs):
        pt.subprocess.run(["xdotool", "windowminimize", "--sync", str(window)], check=True, timeout=10)
        pt.wait_for("the window minimised", lambda: window not in first.windows(pt.TITLE))
        started = time.monotonic()
        assert pt.subprocess.run([other], env=env, timeout=30).returncode == 0
        pt.wait_for("the window raised", lambda: pt.active_window() == window, 30, 0.005)
        times.append(time.monotonic() - started)
    assert first.stop() == 0
    return times


def floor(runs):
    """The machine's own floor, taken beside each figure: a process started and waited for (/bin/true), and
    10^6 additions in Python; p50 of each."""
    spawn, loop = [], []
    for _ in range(runs):
        started = time.monotonic()
        pt.subprocess.run(["/bin/true"], check=True)
        spawn.append(time.monotonic() - started)
        started = time.monotonic()
        x = 0
        for i in range(1000000):
            x += i
        loop.append(time.monotonic() - started)
    return "floor: /bin/true %s, 10^6 additions %s" % (fmt_ms(statistics.median(spawn)), fmt_ms(statistics.median(loop)))


def handover_figure(runs, label):
    times = handover_from_another_path(runs)
    print("second start from another path to the window raised, %s: p50 %s (min %s, max %s, %d runs); %s" %
          (label, fmt_ms(statistics.median(times)), fmt_ms(min(times)), fmt_ms(max(times)), len(times),
           floor(max(3, runs))))


def first_exe():
    return pt.ARGS.exe


def fmt_ms(seconds):
    return "%.0f ms" % (seconds * 1000)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle", type=float, default=30)
    parser.add_argument("--events", type=int, default=100000)
    parser.add_argument("--only", choices=["handover", "edit"], help="take only this figure")
    args = parser.parse_args()
    pt.ARGS = argparse.Namespace(exe=args.exe, shots=tempfile.mkdtemp(prefix="bwc-bench-shots-"))
    pt.WORK = tempfile.mkdtemp(prefix="bwc-bench-", dir=os.environ.get("BWC_HARNESS_TMP"))
    pt.ARGS.app = pt.make_app_copy(args.exe, os.path.join(pt.WORK, "app"))
    print("machine: %d CPUs, load average %.2f" % (os.cpu_count(), os.getloadavg()[0]))
    if args.only == "edit":
        for events in (100000, 1000000):
            edit_figure(events, 5, "idle")
            with BusyCores() as busy:
                edit_figure(events, 5, "under load (%d busy processes)" % busy.count)
        return
    handover_figure(args.runs, "idle")
    with BusyCores() as busy:
        handover_figure(args.runs, "under load (%d busy processes)" % busy.count)
    if args.only == "handover":
        return

    times = start_to_main_page(args.runs)
    print("start to main page ready: p50 %s (min %s, max %s, %d runs)" %
          (fmt_ms(statistics.median(times)), fmt_ms(min(times)), fmt_ms(max(times)), len(times)))

    rss, helpers, cpu, polled = memory_and_idle(args.idle)
    print("resident memory after start: main process %.1f MiB" % (rss / 1024))
    for comm, kib in helpers:
        print("  child %s: %.1f MiB" % (comm, kib / 1024))
    print("idle main process over %.0f s with the main page polling%s: %.2f s CPU = %.2f %% of one core" %
          (args.idle, "" if polled else " (NO POLL SEEN)", cpu, 100 * cpu / args.idle))

    times = sigterm_with_large_profile(args.events, 3)
    print("SIGTERM to exit with %d events: p50 %s (min %s, max %s, %d runs)" %
          (args.events, fmt_ms(statistics.median(times)), fmt_ms(min(times)), fmt_ms(max(times)), len(times)))


if __name__ == "__main__":
    main()
