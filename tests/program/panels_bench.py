"""Figures for pop-out panels in the whole program (run through panels_test.py's "bench" group, inside
run_desktop.sh): pop-out latency over 20 pop-outs (popOutPanel asked through the main page, to the panel window
mapped, to its page visible, to its peer socket present), the resident memory of one panel process and its web
process, and the idle CPU of an open panel over 30 s; the Recorder pop-out's time to show its rows and its memory with 10^3, 10^5
and 10^6 events, beside the main page's and another pop-out's. Each is printed idle and with one busy process per
core.
The floor of the same run: the latency of the probe's own round trip (an eval that does nothing). Prints; asserts
nothing."""
import json
import os
import signal
import subprocess
import sys
import time

import pages_test
from pages_test import cpu_ticks as ticks, web_processes as web_children
from pages_test import move_pointer
from program_test import wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from busy_load import BusyCores  # noqa: E402  (the benches' one load: a busy process per core of the affinity)


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * (len(values) - 1) + 0.5))]


def line(what, ms):
    print("  %-58s n=%d p50=%.0f ms p95=%.0f ms max=%.0f ms" % (what, len(ms), pct(ms, 0.5), pct(ms, 0.95), max(ms)))


def rss_kb(pid):
    for row in open("/proc/%d/status" % pid):
        if row.startswith("VmRSS:"):
            return int(row.split()[1])
    return 0


def memory_kb(pid):
    """(RSS, PSS, USS) of one process in KiB from /proc/<pid>/smaps_rollup; USS counts its private pages only."""
    got = {}
    try:
        for row in open("/proc/%d/smaps_rollup" % pid):
            parts = row.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                got[parts[0][:-1]] = int(parts[1])
    except OSError:
        return 0, 0, 0
    return got.get("Rss", 0), got.get("Pss", 0), got.get("Private_Clean", 0) + got.get("Private_Dirty", 0)


def window_parts(pids):
    """{"window", "web", "network"} -> pids: window processes with the WebKit helpers each of them started."""
    return {"window": list(pids), **pages_test.webkit_children(set(pids))}


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def safe_ticks(pid):
    try:
        return ticks(pid)
    except OSError:
        return 0


def idle_cpu(groups, seconds):
    """{label: {part: pids}} -> {label: {part: % of one core}} over the same `seconds`."""
    hz = os.sysconf("SC_CLK_TCK")
    before = {(l, n): [safe_ticks(x) for x in pids] for l, g in groups.items() for n, pids in g.items()}
    t0 = time.monotonic()
    time.sleep(seconds)
    took = time.monotonic() - t0
    out = {}
    for (l, n), b in before.items():
        after = [safe_ticks(x) for x in groups[l][n]]
        out.setdefault(l, {})[n] = 100.0 * sum(a - c for a, c in zip(after, b)) / hz / took
    return out


def print_window(label, parts, count, cpu):
    """One window's memory and idle CPU, each part and together: the mean over `count` windows of the kind."""
    total = [0.0, 0.0, 0.0]
    for name in ("window", "web", "network"):
        mem = [memory_kb(x) for x in parts[name]]
        mean = [sum(m[i] for m in mem) / max(1, count) / 1024 for i in range(3)]
        total = [t + v for t, v in zip(total, mean)]
        print("  %-22s %-8s RSS %6.1f MiB  PSS %6.1f MiB  USS %6.1f MiB  idle CPU %5.2f %% of a core" %
              (label, name, mean[0], mean[1], mean[2], cpu[name] / max(1, count)))
    print("  %-22s %-8s RSS %6.1f MiB  PSS %6.1f MiB  USS %6.1f MiB  idle CPU %5.2f %% of a core" %
          (label, "together", total[0], total[1], total[2], sum(cpu.values()) / max(1, count)))


def six_panels(case, mod, condition, seconds=20, desktop=False):
    """Six panels popped out and left alone: one panel's memory (its process, its web process, its network
    process) and idle CPU, the mean of the six, beside the main window's own; and the spare panel process the
    main window keeps ready for a tear-off, when there is one, counted with the panels. desktop: without the
    tests' WEBKIT_DISABLE_COMPOSITING_MODE, as the program runs on a person's desktop (WebKit then decides on
    accelerated compositing itself; Xvfb offers only software GL)."""
    t = case("test_each_panel_pops_out_and_comes_back")
    t.setUp()
    try:
        p = mod.ProbeProgram("panels-bench-six")
        t.programs.append(p)
        if desktop:
            p.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
            condition += ", as on a desktop (compositing left to WebKit)"
        p.start()
        p.wait_main_page()
        page = pages_test.Page(p)
        page.wait_js("the main page's bindings", "typeof window.popOutPanel === 'function'")
        main = p.proc.pid
        pids = []
        for i, (panel_id, title) in enumerate(mod.PANELS):
            move_pointer(160 + (i % 3) * 420, 60 + (i // 3) * 460)
            page.js("(window.popOutPanel(%s), 0)" % json.dumps(title + "|" + panel_id + "|0|0"))
            window = wait_for("the window of " + panel_id, lambda: mod.find_windows(mod.panel_title(title)), 30)[0]
            pid = mod.window_pid(window)
            panel = mod.PanelPage(p, window, pid)
            panel.wait_js("the panel page visible", "document.body.style.visibility === 'visible'", 30)
            panel.close()
            pids.append(pid)
        time.sleep(10)  # start-up work done, the pages at their idle poll
        spare = [x for x in spare_pids(main) if x not in pids]
        groups = {"main": window_parts([main]), "panels": window_parts(pids)}
        if spare:
            groups["spare"] = window_parts(spare)
        load = load_average()
        cpu = idle_cpu(groups, seconds)
        print("%s: six panels open, idle for %d s (load average %s before, %s after)" %
              (condition, seconds, load, load_average()))
        print_window("main window", groups["main"], 1, cpu["main"])
        print_window("one panel (mean of 6)", groups["panels"], 6, cpu["panels"])
        if spare:
            print_window("spare panel process", groups["spare"], 1, cpu["spare"])
            together = {n: groups["panels"][n] + groups["spare"][n] for n in groups["panels"]}
            print_window("per panel, spare shared", together, 6, {n: cpu["panels"][n] + cpu["spare"][n]
                                                                   for n in cpu["panels"]})
        everything = sum(len(v) for g in groups.values() for v in g.values())
        rss = sum(memory_kb(x)[0] for g in groups.values() for v in g.values() for x in v) / 1024
        pss = sum(memory_kb(x)[1] for g in groups.values() for v in g.values() for x in v) / 1024
        print("  whole program: %d processes, RSS %.0f MiB, PSS %.0f MiB" % (everything, rss, pss))
        p.stop()
    finally:
        t.tearDown()


def spare_pids(main):
    """Panel processes of the main process that show no window: the spare kept for a tear-off."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            text = open("/proc/%s/stat" % entry).read()
            cmd = open("/proc/%s/cmdline" % entry, "rb").read().split(b"\0")
        except OSError:
            continue
        if int(text.rsplit(")", 1)[1].split()[1]) == main and b"--child" in cmd:
            out.append(int(entry))
    return out


def measure(case, mod, condition):
    t = case("test_each_panel_pops_out_and_comes_back")
    t.setUp()
    try:
        p, page = t.start("bench")
        floor, mapped, visible, peer = [], [], [], []
        for _ in range(20):
            t0 = time.monotonic()
            page.js("0")
            floor.append((time.monotonic() - t0) * 1000)
            t0 = time.monotonic()
            page.js("(window.popOutPanel('Auto clicker|panel-spammer|0|0'), 0)")
            window = wait_for("the panel window", lambda: mod.find_windows(mod.panel_title("Auto clicker")), 30,
                              0.002)[0]
            mapped.append((time.monotonic() - t0) * 1000)
            pid = mod.window_pid(window)
            sock = os.path.join(p.data, "win-%d.sock" % pid)
            panel = mod.PanelPage(p, window, pid)
            got_peer = None
            while True:
                if got_peer is None and os.path.exists(sock):
                    got_peer = (time.monotonic() - t0) * 1000
                try:
                    if panel.js("document.body.style.visibility === 'visible'"):
                        break
                except AssertionError:
                    pass
                time.sleep(0.002)
            visible.append((time.monotonic() - t0) * 1000)
            wait_for("the peer socket", lambda: os.path.exists(sock), 20, 0.002)
            peer.append(got_peer if got_peer is not None else (time.monotonic() - t0) * 1000)
            panel.close()
            os.kill(pid, signal.SIGTERM)
            wait_for("the panel gone", lambda: not mod.find_windows(mod.panel_title("Auto clicker")), 20)
            t.assert_ended_and_restored(p, page, "panel-spammer", pid)
        print(condition)
        line("floor: the probe's empty eval in the main page", floor)
        line("popOutPanel to the panel window mapped", mapped)
        line("popOutPanel to its page visible", visible)
        line("popOutPanel to its peer socket present", peer)

        window, pid, _, panel = t.pop_out(p, page, "panel-spammer", "Auto clicker")
        panel.close()
        time.sleep(3)
        web = wait_for("the panel's web process", lambda: web_children(pid), 20)
        print("  resident memory: panel process %d MiB, its web process %d MiB" %
              (rss_kb(pid) // 1024, sum(rss_kb(w) for w in web) // 1024))
        hz = os.sysconf("SC_CLK_TCK")
        before = [ticks(x) for x in [pid] + web]
        t0 = time.monotonic()
        time.sleep(30)
        took = time.monotonic() - t0
        after = [ticks(x) for x in [pid] + web]
        used = [(a - b) / hz for a, b in zip(after, before)]
        print("  idle open panel over %.0f s: panel process %.2f s CPU (%.2f %%), web process %.2f s (%.2f %%)" %
              (took, used[0], 100 * used[0] / took, sum(used[1:]), 100 * sum(used[1:]) / took))
        p.stop()
        del window
    finally:
        t.tearDown()


class Presses:
    """Tear-offs by a held press on a header, as the screen shows them: from the press to the window shown and to
    its panel drawn (not one flat colour), whether the first look found it blank and whether a spare took it."""

    def __init__(self, mod):
        self.mod = mod
        self.shown, self.drawn, self.blank_first, self.spared = [], [], 0, 0

    def press(self, title, spares):
        """Presses where the pointer is and holds until the panel is drawn; the window's pid (released after)."""
        mod = self.mod
        t0 = time.monotonic()
        mod.press_button(True)
        try:
            window = wait_for("the torn-off window", lambda: mod.viewable_windows(title), 30, 0.001)[0]
            self.shown.append((time.monotonic() - t0) * 1000)
            first = True
            while True:
                looked = time.monotonic()  # the screen is read at once; the counting after it takes a while
                if not mod.blank(mod.window_pixels(window)):
                    break
                self.blank_first += 1 if first else 0
                first = False
                time.sleep(0.002)
            self.drawn.append((looked - t0) * 1000)
            pid = mod.window_pid(window)
            self.spared += 1 if pid in spares else 0
            return pid
        finally:
            mod.press_button(False)

    def report(self):
        line("press to the torn-off window shown (hold 450 ms)", self.shown)
        line("press to its panel drawn on screen", self.drawn)
        print("  shown blank at first look: %d of %d; handed to the spare: %d of %d" %
              (self.blank_first, len(self.shown), self.spared, len(self.shown)))


def tear_off(case, mod, condition, runs=12, gap=4):
    """The tear-off as a person sees it: a header of the real main page pressed with the real pointer and held
    still; from the press to the torn-off window shown (mapped, found on screen) and to the screen showing its
    panel drawn (not one flat colour, read straight from the X server), and whether the first look at the shown
    window was blank. Before each press the pointer rests on the header for `gap` seconds, the time a person takes
    between two tear-offs, in which the program makes its next spare ready.
    The press goes through this process's own X connection and the window is looked for in the window tree every
    millisecond, so neither a tool's start nor its search adds to the figures.
    Floor: starting a panel process of the program (its "--child" role) until its window is shown."""
    t = case("test_each_panel_pops_out_and_comes_back")
    t.setUp()
    try:
        p, page = t.start("bench-tearoff")
        main = p.main_window()
        subprocess.run(["xdotool", "windowmove", "--sync", str(main), "260", "40"], timeout=10)
        floor = []
        # The program's own environment less the fake input kernel's control socket, which only one process binds.
        env = {k: v for k, v in p.env.items() if not k.startswith("BWC_TEST_INPUT")}
        for i in range(5):
            t0 = time.monotonic()
            child = subprocess.Popen([mod.pt.ARGS.app, "--child",
                                      "Floor|panel-spammer|900|300|brindlewoxcast"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1}))
            wait_for("the floor window", lambda: mod.viewable_windows(mod.panel_title("Floor")), 30, 0.001)
            floor.append((time.monotonic() - t0) * 1000)
            child.kill()
            child.wait()
            wait_for("the floor window gone", lambda: not mod.find_windows(mod.panel_title("Floor")), 20)
        presses = Presses(mod)
        title = mod.panel_title("Auto clicker")
        for i in range(runs):
            press = t.header_spot(page, "panel-spammer")
            move_pointer(*press)
            time.sleep(gap)
            pid = presses.press(title, mod.spares(p.proc.pid))
            # Released over the main window: the panel goes back there.
            t.assert_ended_and_restored(p, page, "panel-spammer", pid)
        print("%s: tear-off from the main page, %g s apart (load average %s)" % (condition, gap, load_average()))
        line("floor: a panel process started until its window is shown", floor)
        presses.report()
        p.stop()
    finally:
        t.tearDown()


def first_tear_off(case, mod, condition, runs=5):
    """The first tear-off of a session, each in a program of its own: the pointer brought onto the header and the
    header pressed at once (no spare ready yet: the press starts its own process), pressed as soon as the spare
    the pointer asked for listens (its page still loading), or the pointer left there until that spare has
    loaded its page (as a person who reaches for a header and then presses). From the press to the window shown
    and to its panel drawn on screen, and whether it was handed to the spare."""
    title = mod.panel_title("Auto clicker")
    what = {"cold": "pressed at once, no spare", "loading": "pressed once the spare listens, its page loading",
            "warm": "the spare warmed by the pointer on the header"}
    for mode in ("cold", "loading", "warm"):
        presses = Presses(mod)
        for i in range(runs):
            t = case("test_each_panel_pops_out_and_comes_back")
            t.setUp()
            try:
                p, page = t.start("bench-first-%s-%d" % (mode, i))
                main = p.main_window()
                subprocess.run(["xdotool", "windowmove", "--sync", str(main), "260", "40"], timeout=10)
                move_pointer(*t.header_spot(page, "panel-spammer"))
                spare = []
                if mode == "loading":
                    spare = [wait_for("a spare listening", lambda: (mod.listening_spares(p) or [None])[0], 60, 0.001)]
                elif mode == "warm":
                    pid = wait_for("a spare", lambda: (mod.spares(p.proc.pid) or [None])[0], 60)
                    probe = mod.PanelPage(p, None, pid)
                    probe.wait_js("the spare's page loaded", "document.readyState === 'complete' && "
                                  "document.body.classList.contains('panel-host')", 30)
                    probe.close()
                    spare = [pid]
                presses.press(title, spare)
                p.stop()
            finally:
                t.tearDown()
        print("%s: first tear-off of a session, %s (load average %s)" % (condition, what[mode], load_average()))
        presses.report()


def recorder_rows(case, mod, condition):
    """The Recorder pop-out with a long list: from the press that pops it out to its first rows drawn, and from a
    reload of the rows in view (the notice of a changed list) to them drawn again, beside the main page's same
    reload; the memory of the pop-out's processes beside the Auto clicker pop-out's and the main window's."""
    shown = "%s.length > 0" % mod.ROWS_SHOWN
    reload = "(document.querySelectorAll('#events-list .ev').forEach((r) => r.remove()), refreshExpertList(), 0)"

    def reloads(page, rounds=10):
        out = []
        for _ in range(rounds):
            t0 = time.monotonic()
            page.js(reload)
            wait_for("the rows drawn again", lambda: page.js(shown), 20, 0.002)
            out.append((time.monotonic() - t0) * 1000)
        return out

    print(condition)
    for n in (1000, 100000, 1000000):
        t = case("test_each_panel_pops_out_and_comes_back")
        t.setUp()
        try:
            lines = ["SETTINGS:0,0,0,253,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,100,1,10,120,32,32,0,0,0,121",
                     "CURRENT:0", "PROFILE:Default Tracking Profile"]
            lines += ["0,%d.%03d,%d,%d,0,0,0,0" % (i // 1000, i % 1000, i % 1920, i % 1080) for i in range(n)]
            p, page, [(clicker, _)] = t.setup_panels("bench-rows-%d" % n, "\n".join(lines) + "\n",
                                                     [("panel-spammer", "Auto clicker")])
            page.wait_js("the main page's rows", shown, 60)
            floor = []
            for _ in range(10):
                t0 = time.monotonic()
                page.js("0")
                floor.append((time.monotonic() - t0) * 1000)
            t0 = time.monotonic()
            _, recorder, _, panel = t.pop_out(p, page, "panel-tracker", "Recorder and player")
            wait_for("the pop-out's rows", lambda: panel.js(shown), 60, 0.002)
            popped = (time.monotonic() - t0) * 1000
            print("  %7d events: Recorder pop-out press to rows drawn %.0f ms" % (n, popped))
            line("%7d events: floor: the probe's empty eval in the main page" % n, floor)
            line("%7d events: main page, rows reloaded and drawn" % n, reloads(page))
            line("%7d events: Recorder pop-out, rows reloaded and drawn" % n, reloads(panel))
            time.sleep(3)
            print("  %7d events: memory (RSS with their WebKit processes): Recorder pop-out %.0f MiB, Auto clicker "
                  "pop-out %.0f MiB, main window %.0f MiB" %
                  (n, mod.tree_rss_kib(recorder) / 1024, mod.tree_rss_kib(clicker) / 1024,
                   sum(rss_kb(x) for x in sum(window_parts([p.proc.pid]).values(), [])) / 1024))
            panel.close()
            p.stop()
        finally:
            t.tearDown()


FIGURES = {"six": six_panels, "six-desktop": lambda c, m, cond: six_panels(c, m, cond, desktop=True),
           "popout": measure, "tearoff": tear_off, "tearoff-2s": lambda c, m, cond: tear_off(c, m, cond, gap=2),
           "tearoff-1s": lambda c, m, cond: tear_off(c, m, cond, gap=1),
           "tearoff-0.5s": lambda c, m, cond: tear_off(c, m, cond, gap=0.5),
           "first-tearoff": first_tear_off, "recorder-rows": recorder_rows}


def run(case, mod, names=()):
    """Runs the named figures (all when none are named) idle and then under load."""
    chosen = [FIGURES[n] for n in (names or FIGURES)]
    for figure in chosen:
        figure(case, mod, "idle")
    if os.environ.get("BWC_BENCH_IDLE_ONLY"):
        return 0
    with BusyCores():
        for figure in chosen:
            figure(case, mod, "under load (one busy process per core)")
    return 0
