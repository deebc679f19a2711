#!/usr/bin/python3
"""What the program costs while it waits: the test build (the real program with the in-memory input kernel)
started in the private desktop of tests/harness/run_desktop.sh, its main page shown, nothing running, left to
settle, then measured over --seconds. Every process of the program is counted (the main process, panel processes,
a spare panel process, and the WebKit web and network processes each of them started), each with its CPU time
and its threads' wake-ups (voluntary context switches), and the busiest threads by name.

Beside it, the floor of the same run: a trivial process that only waits (`sleep`), measured the same way over the
same seconds, so a figure taken on a loaded machine stands beside what the machine charges for doing nothing.

  --panels N   pop N panels out first (at most 6) and measure the main window and the panels apart
  --stress     one busy process per core it may run on while measuring
  --editor     open the timeline editor first and measure it apart as well (it is part of the whole program)
  --spare      bring the pointer onto a panel header of the main page first, as a person about to tear a panel
               off, so the main window makes its spare panel process ready (kept for minutes, longer than the
               measurement); the pointer then rests where --pointer says
  --pointer W  where the pointer rests while measuring: away (beside the main window, the default), page (on
               the main window's page) or title (on the title bar the window manager draws); it is put there
               before anything else is done, so windows opening and closing over it leave it where it was
  --stale-socket
               start the program with a peer socket file in its data folder that nothing listens on, named by the
               pid of another running copy of the program (started in a home of its own first): what a window
               killed before its end leaves once its pid has gone to a process of the program without a peer
               socket here. The start asks every peer socket it finds whether it holds panels to take over.
  --editor-cycles N
               open and close the timeline editor N times first (after --pointer, before --editor)
  --events N   start with a session whose current profile holds N events (the autosave has a long recording to
               keep); the main process's busiest thread by CPU is listed too (the autosave thread, which has no
               name of its own, with a long recording)

Prints figures; asserts nothing. Run: build/bench/idle_cost [--panels 6] [--stress] [--pointer title]
[--editor-cycles 50] [--events 1000000] [--editor --spare] [--stale-socket]
"""
import argparse
import contextlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "program"))
import program_test as pt  # noqa: E402
import pages_test  # noqa: E402
import panels_test  # noqa: E402
from program_test import wait_for  # noqa: E402
from busy_load import BusyCores  # noqa: E402
from program_bench import large_session_home  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")


def stat_fields(path):
    text = open(path).read()
    return text[text.index("(") + 1:text.rindex(")")], text.rsplit(")", 1)[1].split()


def switches(path):
    vol = invol = 0
    for row in open(path):
        if row.startswith("voluntary_ctxt_switches:"):
            vol = int(row.split()[1])
        elif row.startswith("nonvoluntary_ctxt_switches:"):
            invol = int(row.split()[1])
    return vol, invol


def run_ns(base, stat):
    """The thread's time on a CPU in ns: schedstat's exact sum where the kernel keeps it, else the stat file's
    ticks (sampled at the tick: at under 1 % of a core a tick or two more or less is a large part)."""
    try:
        return int(open(base + "schedstat").read().split()[0])
    except (OSError, ValueError, IndexError):
        return (int(stat[11]) + int(stat[12])) * 1000000000 // HZ


def threads(pid):
    """{tid: (name, time on a CPU in ns, voluntary switches)} of every thread of pid; {} when it is gone."""
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            name, f = stat_fields(base + "stat")
            out[int(tid)] = (name, run_ns(base, f), switches(base + "status")[0])
        except (OSError, ValueError, IndexError):
            continue
    return out


def wait_channel(pid, tid):
    """Where the thread waits in the kernel, as a hint to which loop it is."""
    try:
        return open("/proc/%d/task/%d/wchan" % (pid, tid)).read().strip() or "-"
    except OSError:
        return "-"


def descendants(root):
    """Every live process below root (children, their children, ...)."""
    parent = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                parent[int(entry)] = int(stat_fields("/proc/%s/stat" % entry)[1][1])
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        kids = [c for c, pp in parent.items() if pp == p]
        out += kids
        todo += kids
    return out


def process_name(pid):
    try:
        comm = stat_fields("/proc/%d/stat" % pid)[0]
        cmd = open("/proc/%d/cmdline" % pid, "rb").read().split(b"\0")
    except OSError:
        return "gone"
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    if b"--child" in cmd:
        return "panel"
    return comm


def measure(groups, seconds):
    """{label: [pids]} -> {label: {pid: {tid: (name, ns, wakeups)}}} over the same seconds, and the seconds."""
    before = {l: {p: threads(p) for p in pids} for l, pids in groups.items()}
    t0 = time.monotonic()
    time.sleep(seconds)
    took = time.monotonic() - t0
    out = {}
    for l, pids in groups.items():
        out[l] = {}
        for p in pids:
            now = threads(p)
            was = before[l][p]
            out[l][p] = {t: (n, c - was[t][1], w - was[t][2]) for t, (n, c, w) in now.items() if t in was}
            # A thread that began meanwhile counts whole.
            out[l][p].update({t: v for t, v in now.items() if t not in was})
    return out, took


def pct(ns, took):
    return 100.0 * ns / 1e9 / took


def report(label, per_pid, took, top):
    total_ns = sum(v[1] for tids in per_pid.values() for v in tids.values())
    total_wake = sum(v[2] for tids in per_pid.values() for v in tids.values())
    print("  %-28s %6.2f %% of a core  %7.2f wake-ups/s  (%d processes)" %
          (label, pct(total_ns, took), total_wake / took, len(per_pid)))
    for pid, tids in sorted(per_pid.items()):
        ns = sum(v[1] for v in tids.values())
        wake = sum(v[2] for v in tids.values())
        print("    %-10s pid %-7d %6.2f %%  %7.2f wake-ups/s  %d threads" %
              (process_name(pid), pid, pct(ns, took), wake / took, len(tids)))
        busy = sorted(tids.items(), key=lambda kv: (kv[1][2], kv[1][1]), reverse=True)[:top]
        for tid, (name, t, w) in busy:
            if w == 0 and t == 0:
                continue
            print("      %-18s tid %-7d %6.2f %%  %7.2f wake-ups/s  waits in %s" %
                  (name, tid, pct(t, took), w / took, wait_channel(pid, tid)))
    return pct(total_ns, took)


def pop_out(p, page, count):
    pids = []
    for i, (panel_id, title) in enumerate(panels_test.PANELS[:count]):
        pages_test.move_pointer(160 + (i % 3) * 420, 60 + (i // 3) * 460)
        page.js("(window.popOutPanel(%s), 0)" % json.dumps(title + "|" + panel_id + "|0|0"))
        window = wait_for("the window of " + panel_id,
                          lambda: panels_test.find_windows(panels_test.panel_title(title)), 30)[0]
        pid = panels_test.window_pid(window)
        panel = panels_test.PanelPage(p, window, pid)
        panel.wait_js("the panel page visible", "document.body.style.visibility === 'visible'", 30)
        panel.close()
        pids.append(pid)
    return pids


def editor_page(p, page):
    """Opens the timeline editor from the main page; its page, through its probe, once loaded."""
    page.js("(window.openTimelineEditor(), 0)")
    window = wait_for("the timeline editor window",
                      lambda: panels_test.find_windows("Brindlewoxcast - Timeline Editor"), 30)[0]
    editor = panels_test.PanelPage(p, window, panels_test.window_pid(window))
    editor.wait_js("the editor page loaded", "typeof window.onTimelineAutomation === 'function'", 30)
    return editor


def open_editor(p, page):
    """Opens the timeline editor from the main page; its pid once its page has loaded."""
    editor = editor_page(p, page)
    editor.close()
    return editor.pid


def rest_pointer(p, where):
    """Puts the pointer where it rests while measuring: beside the main window's frame, on its page, or on the
    title bar the window manager draws above the page. It goes beside the frame first, so it comes over the
    window from outside, as a person's pointer does."""
    window = p.main_window()
    left, top, right, bottom = panels_test.frame(window)
    x, y, w, h = pt.geometry(window)
    width, height = panels_test.screen_width(), panels_test.screen_height()
    beside = (right + 40, bottom + 40) if right + 40 < width and bottom + 40 < height else (left - 40, top - 40)
    if beside[0] < 0 or beside[1] < 0:
        raise SystemExit("no place beside the main window for the pointer")
    pages_test.move_pointer(*beside)  # waits for the pointer to be there
    if where == "page":
        pages_test.move_pointer(x + w // 2, y + h // 2)
    elif where == "title":
        if y - top < 4:
            raise SystemExit("the main window has no title bar of the window manager's")
        pages_test.move_pointer(x + w // 2, (top + y) // 2)


def ready_spare(p, page):
    """Brings the pointer onto a panel header of the main page; the spare's pid once it runs."""
    pages_test.move_pointer(*panels_test.PanelsTest.header_spot(None, page, "panel-spammer"))
    return wait_for("a spare panel process", lambda: p.alive_check() and (panels_test.spares(p.proc.pid) or [0])[0],
                    60)


def cycle_editor(p, page, count):
    """Opens the timeline editor from the main page and closes it, `count` times, each to the end of its process."""
    for _ in range(count):
        editor = editor_page(p, page)
        editor.js("(setTimeout(() => tlCloseWindow(''), 50), 'closing')")
        editor.close()
        wait_for("the editor to end", lambda: pt.process_state(editor.pid) is None, 30)


def leave_stale_socket(p, stress):
    """Another copy of the program, in a home of its own, ended with `stress`; a socket file bound at its pid in
    p's data folder and never listened on."""
    other = panels_test.ProbeProgram("idle-cost-other")
    stress.callback(other.kill)
    other.start()
    other.wait_main_page()
    os.makedirs(p.data, exist_ok=True)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.bind(os.path.join(p.data, "win-%d.sock" % other.proc.pid))


def run(args):
    home = large_session_home(args.events, "idle") if args.events else None
    p = panels_test.ProbeProgram("idle-cost", home=home)
    stress = contextlib.ExitStack()
    floor = subprocess.Popen(["sleep", "100000"])
    try:
        if args.stale_socket:
            leave_stale_socket(p, stress)
        p.start()
        p.wait_main_page()
        page = pages_test.Page(p)
        page.wait_js("the main page's bindings", "typeof window.popOutPanel === 'function'")
        spare = ready_spare(p, page) if args.spare else 0
        rest_pointer(p, args.pointer)
        cycle_editor(p, page, args.editor_cycles)
        panels = pop_out(p, page, args.panels) if args.panels else []
        editor = open_editor(p, page) if args.editor else 0
        time.sleep(args.settle)
        main = p.proc.pid
        everything = descendants(main)
        mine = set(panels)
        for x in panels:
            mine |= set(descendants(x))
        editors = set([editor] + descendants(editor)) if editor else set()
        groups = {"whole program": [main] + everything,
                  "main window": [main] + [x for x in everything if x not in mine and x not in editors]}
        if panels:
            groups["panels (all)"] = sorted(mine)
        if editor:
            groups["timeline editor"] = sorted(editors)
        groups["floor (sleep)"] = [floor.pid]
        if args.stress:
            stress.enter_context(BusyCores())
            time.sleep(1.5)
        load = " ".join(open("/proc/loadavg").read().split()[:3])
        got, took = measure(groups, args.seconds)
        print("idle for %.0f s, %d panel(s) out%s%s%s%s, pointer %s, %d editor open(s) and close(s) before, %s; "
              "load average %s before, %s after" %
              (took, len(panels), ", a spare ready" if spare else "", ", the editor open" if editor else "",
               ", a stale peer socket at another copy's pid" if args.stale_socket else "",
               ", one busy process per core" if args.stress else "", args.pointer,
               args.editor_cycles, "%d events in the current profile" % args.events if args.events else
               "the default session", load, " ".join(open("/proc/loadavg").read().split()[:3])))
        report("floor (sleep)", got["floor (sleep)"], took, 0)
        report("main window", got["main window"], took, args.top)
        if panels:
            whole = report("panels (all)", got["panels (all)"], took, args.top if args.panel_threads else 0)
            print("  %-28s %6.2f %% of a core" % ("one panel (mean)", whole / len(panels)))
        if editor:
            report("timeline editor", got["timeline editor"], took, args.top)
        report("whole program", got["whole program"], took, 0)
        tid, (name, ns, wake) = max(got["whole program"][main].items(), key=lambda kv: kv[1][1])
        print("  %-28s %6.2f %% of a core  %7.2f wake-ups/s  (%s, tid %d)" %
              ("busiest main thread by CPU", pct(ns, took), wake / took, name, tid))
        p.stop()
    finally:
        stress.close()
        floor.kill()
        floor.wait()
        p.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=10)
    parser.add_argument("--panels", type=int, default=0, choices=range(0, 7))
    parser.add_argument("--stress", action="store_true")
    parser.add_argument("--editor", action="store_true")
    parser.add_argument("--spare", action="store_true")
    parser.add_argument("--stale-socket", action="store_true")
    parser.add_argument("--pointer", choices=["away", "page", "title"], default="away")
    parser.add_argument("--editor-cycles", type=int, default=0)
    parser.add_argument("--events", type=int, default=0)
    parser.add_argument("--top", type=int, default=8, help="threads listed per process")
    parser.add_argument("--panel-threads", action="store_true", help="list the threads of every panel process too")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("run it through tests/harness/run_desktop.sh --wm --dbus (build/bench/idle_cost does)")
        return 2
    pt.WORK = tempfile.mkdtemp(prefix="bwc-idle-", dir=os.environ.get("BWC_HARNESS_TMP"))
    pt.ARGS = types.SimpleNamespace(shots=pt.WORK, app=None)
    pages_test.ARGS = panels_test.ARGS = pt.ARGS
    try:
        pt.ARGS.app = pt.make_app_copy(args.exe, os.path.join(pt.WORK, "app"))
        run(args)
    finally:
        shutil.rmtree(pt.WORK, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
