"""Figures for pop-out panels in the whole program (run through panels_test.py's "bench" group, inside
run_desktop.sh): pop-out latency over 20 pop-outs (popOutPanel asked through the main page, to the panel window
mapped, to its page visible, to its peer socket present), the resident memory of one panel process and its web
process, and the idle CPU of an open panel over 30 s. Each is printed idle and with one busy process per core.
The floor of the same run: the latency of the probe's own round trip (an eval that does nothing). Prints; asserts
nothing."""
import multiprocessing
import os
import signal
import time

from pages_test import cpu_ticks as ticks, web_processes as web_children
from program_test import wait_for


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


def burn():
    while True:
        pass


def run(case, mod):
    measure(case, mod, "idle")
    burners = [multiprocessing.Process(target=burn, daemon=True) for _ in range(os.cpu_count() or 1)]
    for b in burners:
        b.start()
    try:
        measure(case, mod, "under load (one busy process per core)")
    finally:
        for b in burners:
            b.terminate()
            b.join()
    return 0

