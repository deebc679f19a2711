#!/usr/bin/python3
"""Timeline editor figures of the whole program, measured on the test build inside the private desktop of
tests/harness/run_desktop.sh; prints figures and asserts nothing. Each figure is taken idle and again with one
busy process per core, each beside its floor from the same run.

  editor load    from the click on "Open timeline editor" to the list on screen (the page's stamp two animation
                 frames after it drew the rows), for profiles of --sizes events; also the part from the editor
                 page's start. Floor: the same for an empty profile (the editor process and its page alone).
  save           from the page's call of tlSave to the outcome "Saved N events..." on screen, for --save-events
                 events saved unchanged. Floor: the same for one event.
  busy change    from the main page's call of startPlayback to the editor page's onTimelineAutomation(true), and
                 from the end of that one-move playback (the player's last injection) to onTimelineAutomation(false),
                 which acknowledges the new idle state (so it bounds the time from that state's write to its
                 acknowledgement), p50 and p99 over --cycles. Floor: a page probe round trip to the main page (the
                 measuring's own cost).
  main close     from the window manager's close of the main window (Alt+F4) to the end of the main process with
                 a clean editor open (the editor asked and answering), and to the editor's question on screen with
                 unsaved edits. Floor: the same close with no editor open.

Run: build/bench/timeline_program_bench  (a script that starts this under run_desktop.sh --wm --dbus)
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "program"))
import program_test as pt  # noqa: E402
from busy_load import BusyCores  # noqa: E402

SETTINGS = "SETTINGS:0,0,0,100,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,100,1,10,120,32,32,0,0,0,121"


def pct(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(q * (len(s) - 1))))]


def ms(values):
    if len(values) == 1:
        return "%.0f ms" % values[0]
    return "p50 %.0f ms (min %.0f, max %.0f, n=%d)" % (statistics.median(values), min(values), max(values), len(values))


def home_with_profile(events, name="Bench"):
    """A home whose session holds one current profile of `events` pointer moves."""
    home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
    data = os.path.join(home, ".local", "share", "Brindlewoxcast")
    os.makedirs(data, mode=0o700)
    with open(os.path.join(data, "session.dat"), "w") as f:
        f.write(SETTINGS + "\nCURRENT:1\nPROFILE:Default Tracking Profile\nPROFILE:" + name + "\n")
        f.writelines("0,%.3f,%d,%d,0,0,0,0\n" % (n * 0.001, n % 1920, n % 1080) for n in range(events))
    return home


class Session:
    """One main process with an editor opened from its main page."""

    def __init__(self, tag, events):
        self.t = pt.TimelineEditor()
        self.t.setUp()
        home = home_with_profile(events)
        self.p = self.t.program("bench-%s-%d" % (tag, events), home=home, env={"BWC_TEST_EDITOR_SOCKET": ""})
        self.p.env["BWC_TEST_EDITOR_SOCKET"] = os.path.join(self.p.home, "editor.sock")
        self.p.start()
        pt.wait_for("the profile", lambda: self.p.alive_check() and
                    (self.p.status() or {}).get("profiles", {}).get("currentName") == "Bench", 120)
        self.editor = None

    def open(self, timeout):
        """Clicks "Open timeline editor"; (click to list on screen, page start to list on screen) in ms."""
        clicked = time.time() * 1000
        self.p.control().ask("eval document.getElementById('ev-timeline').click()")
        sock = self.p.env["BWC_TEST_EDITOR_SOCKET"]
        pt.wait_for("the editor's probe socket", lambda: os.path.exists(sock), 30, 0.005)
        self.editor = pt.Control(sock)
        self.editor.sock.settimeout(60)
        painted = pt.wait_for("the list on screen", lambda: self.js("document.body.dataset.painted || ''"),
                              timeout, 0.005)
        origin = float(self.js("String(performance.timeOrigin)"))
        at = int(painted.split()[1])
        return at - clicked, at - origin

    def js(self, script):
        # Under load the editor's GTK thread may take longer than the probe's own bound to get to the question:
        # asked again, since it is only slow.
        for attempt in range(6):
            try:
                reply = self.editor.ask("eval " + script)
                return reply[0][len("value "):] if reply else None
            except AssertionError as e:
                if "did not answer" not in str(e) or attempt == 5:
                    raise

    def close(self):
        if self.editor:
            pid = int(self.p.read("timeline.pid") or 0)
            self.js("setTimeout(() => tlCloseWindow(''), 50), 'closing'")
            if pid:
                pt.wait_for("the editor to end", lambda: pt.process_state(pid) is None, 30)
            self.editor.close()
        self.p.stop(timeout=120)
        self.t.tearDown()


def load_figures(tag, sizes, runs):
    floor = []
    for _ in range(runs):
        s = Session(tag, 0)
        floor.append(s.open(30)[0])
        s.close()
    print("[%s] floor: click to an empty list on screen %s" % (tag, ms(floor)))
    for n in sizes:
        total, page = [], []
        for _ in range(runs if n <= 100000 else 1):
            s = Session(tag, n)
            a, b = s.open(600)
            total.append(a)
            page.append(b)
            s.close()
        print("[%s] %d events: click to the list on screen %s; from the editor page's start %s" %
              (tag, n, ms(total), ms(page)))


HOOK_SAVE = """(function () {
  const now = () => performance.timeOrigin + performance.now();
  const t = window.__save = {runs: []};
  const save = window.tlSave;
  window.tlSave = function () { t.called = now(); return save.apply(this, arguments); };
  new MutationObserver(() => {
    const text = document.getElementById('outcome').textContent;
    if (t.called && text.startsWith('Saved ')) {
      const called = t.called;
      t.called = 0;
      requestAnimationFrame(() => requestAnimationFrame(() => t.runs.push(now() - called)));
    }
  }).observe(document.getElementById('outcome'), {childList: true, characterData: true, subtree: true});
  return 'hooked';
})()""".replace("\n", " ")


def save_once(s, i):
    s.js("document.getElementById('save').click(), 'saving'")
    pt.wait_for("the save outcome", lambda: json.loads(s.js("JSON.stringify(window.__save.runs.length)")) > i,
                120, 0.005)


def save_figures(tag, events, runs):
    for n, label in ((1, "floor: 1 event"), (events, "%d events" % events)):
        s = Session(tag, n)
        s.open(120)
        s.js(HOOK_SAVE)
        for i in range(runs):
            save_once(s, i)
        times = json.loads(s.js("JSON.stringify(window.__save.runs)"))
        s.close()
        print("[%s] save round trip, tlSave to the outcome on screen, %s: %s" % (tag, label, ms(times)))


HOOK_BUSY = """(function () {
  const now = () => performance.timeOrigin + performance.now();
  const calls = window.__busy = [];
  const on = window.onTimelineAutomation;
  window.onTimelineAutomation = function (busy, seq) { calls.push([busy, now()]); return on(busy, seq); };
  return 'hooked';
})()""".replace("\n", " ")


def busy_figures(tag, cycles):
    s = Session(tag, 1)
    s.open(60)
    ctl = s.p.control()
    pointer = pt.wait_for("the pointer device", lambda: ctl.nodes("bwc-pointer"))[0]
    epoch = int(ctl.ask("epoch")[0].split()[1]) / 1e6
    floor = []
    for _ in range(20):
        t = time.monotonic()
        ctl.ask("eval 0")
        floor.append((time.monotonic() - t) * 1000)
    s.js(HOOK_BUSY)
    to_busy, to_idle = [], []
    lost = 0
    for i in range(cycles):
        seen = json.loads(s.js("JSON.stringify(window.__busy.length)"))
        writes = len(ctl.writes(pointer))
        clicked = time.time() * 1000
        # The binding itself: the Play button toggles by the page's last poll, which may lag under load.
        ctl.ask("eval window.startPlayback(), 0")
        # The first busy state of this cycle and the first idle one after it: an announcement that was not
        # acknowledged in time is written again, so busy may come twice.
        def busy_then_idle(c):
            first = next((k for k in range(seen, len(c)) if c[k][0]), None)
            idle = None if first is None else next((k for k in range(first + 1, len(c)) if not c[k][0]), None)
            return (c[first], c[idle]) if idle is not None else None
        try:
            busy_at, idle_at = pt.wait_for("busy then idle", lambda: busy_then_idle(
                json.loads(s.js("JSON.stringify(window.__busy)"))), 10, 0.002)
        except AssertionError:
            print("  cycle %d: no busy then idle state, page saw %s" %
                  (i, json.loads(s.js("JSON.stringify(window.__busy)"))[seen:]))
            lost += 1
            pt.wait_for("the main page idle", lambda: (s.p.status() or {}).get("state") != "Playing", 10, 0.005)
            continue
        wall_minus_mono = time.time() - time.monotonic()
        last = ctl.writes(pointer)[writes:]
        to_busy.append(busy_at[1] - clicked)
        if last:
            to_idle.append(idle_at[1] - (epoch + last[-1][0] + wall_minus_mono) * 1000)
        pt.wait_for("the main page idle", lambda: (s.p.status() or {}).get("state") != "Playing", 10, 0.005)
    s.close()
    print("[%s] floor: main page probe round trip %s" % (tag, ms(floor)))
    print("[%s] startPlayback to onTimelineAutomation(true): p50 %.1f ms, p99 %.1f ms (max %.1f, n=%d, %d cycles "
          "without both states)" % (tag, statistics.median(to_busy), pct(to_busy, 0.99), max(to_busy), len(to_busy),
                                    lost))
    if to_idle:
        print("[%s] playback's last move to onTimelineAutomation(false): p50 %.1f ms, p99 %.1f ms (max %.1f, n=%d)" %
              (tag, statistics.median(to_idle), pct(to_idle, 0.99), max(to_idle), len(to_idle)))


def close_main(s):
    """Alt+F4 on the main window, timed from the key; the time to the main process's end in ms."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(s.p.main_window())], capture_output=True, timeout=60)
    pt.wait_for("the main window in front", lambda: pt.active_window() == s.p.main_window(), 30, 0.005)
    start = time.monotonic()
    subprocess.run(["xdotool", "key", "alt+F4"], capture_output=True, timeout=60)
    s.p.wait(60)
    return (time.monotonic() - start) * 1000


def end_session(s, editor_pid):
    if editor_pid:
        pt.wait_for("the editor to end", lambda: pt.process_state(editor_pid) in (None, "Z"), 30)
    if s.editor:
        s.editor.close()
    s.t.tearDown()


MAIN_CLOSING = "Brindlewoxcast is closing, and your edits here are not saved."


def close_figures(tag, runs):
    floor, clean, question = [], [], []
    for _ in range(runs):
        s = Session(tag, 1)
        s.p.main_window()
        floor.append(close_main(s))
        end_session(s, 0)
    for _ in range(runs):
        s = Session(tag, 1)
        s.open(60)
        pid = int(s.p.read("timeline.pid") or 0)
        clean.append(close_main(s))
        end_session(s, pid)
    for _ in range(runs):
        s = Session(tag, 1)
        s.open(60)
        pid = int(s.p.read("timeline.pid") or 0)
        s.js("tlSetDirty('1'), 'set'")
        subprocess.run(["xdotool", "windowactivate", "--sync", str(s.p.main_window())], capture_output=True,
                       timeout=60)
        pt.wait_for("the main window in front", lambda: pt.active_window() == s.p.main_window(), 30, 0.005)
        start = time.monotonic()
        subprocess.run(["xdotool", "key", "alt+F4"], capture_output=True, timeout=60)
        pt.wait_for("the question", lambda: s.js("document.getElementById('modal-back').classList.contains('shown') "
                                                 "&& document.getElementById('modal-text').textContent") ==
                    MAIN_CLOSING, 60, 0.002)
        question.append((time.monotonic() - start) * 1000)
        s.js("Array.from(document.querySelectorAll('#modal-buttons button')).find(b => b.textContent === "
             "'Discard and quit').click(), 'answered'")
        s.p.wait(60)
        end_session(s, pid)
    print("[%s] floor: close of the main window to the end of the main process, no editor open: %s" % (tag, ms(floor)))
    print("[%s] the same with a clean editor open: %s" % (tag, ms(clean)))
    print("[%s] close of the main window to the editor's question on screen, unsaved edits: %s" % (tag, ms(question)))


def all_figures(tag, args):
    if "close" in args.only:
        close_figures(tag, args.runs)
    if "busy" in args.only:
        busy_figures(tag, args.cycles)
    if "save" in args.only:
        save_figures(tag, args.save_events, args.runs)
    if "load" in args.only:
        load_figures(tag, args.sizes, args.runs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cycles", type=int, default=100)
    parser.add_argument("--sizes", type=int, nargs="*", default=[100000, 1000000])
    parser.add_argument("--save-events", type=int, default=100000)
    parser.add_argument("--only", nargs="*", default=["busy", "save", "load", "close"])
    parser.add_argument("--no-load", action="store_true", help="skip the phase with one busy process per core")
    args = parser.parse_args()
    pt.ARGS = argparse.Namespace(exe=args.exe, shots=tempfile.mkdtemp(prefix="bwc-bench-shots-"))
    pt.WORK = tempfile.mkdtemp(prefix="bwc-bench-", dir=os.environ.get("BWC_HARNESS_TMP"))
    pt.ARGS.app = pt.make_app_copy(args.exe, os.path.join(pt.WORK, "app"))
    cores = len(os.sched_getaffinity(0))
    print("machine: %d CPUs, %d in this bench's affinity, load average %.2f" %
          (os.cpu_count(), cores, os.getloadavg()[0]))
    all_figures("idle", args)
    if args.no_load:
        return
    with BusyCores() as busy:
        print("with %d busy processes, load average %.2f" % (busy.count, os.getloadavg()[0]))
        all_figures("busy", args)


if __name__ == "__main__":
    main()
