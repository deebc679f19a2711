#!/usr/bin/python3
"""Pop-out panels in the whole program: the test build started as a person starts it (the helpers of
program_test.py and pages_test.py), with BWC_TEST_PROBE_DIR set so that every process of it, the panel processes
included, serves the page probe on "<dir>/<pid>.sock". A panel is popped out by clicking its pop-out button in the
real main page; its window is found by its title, its process by the window's pid, and its page is read and
clicked through its own probe socket and xdotool.

Screenshots go to --shots as panels-<case>-<state>.png; look at them.

Usage: panels_test.py --exe <brindlewoxcast-testinput> --shots <folder> <group> [test names]
Groups: popout, lifecycle, child, scenario, and bench (not a test: prints the pop-out latency, memory and idle figures).
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_test as pt  # noqa: E402
import pages_test  # noqa: E402
from program_test import wait_for  # noqa: E402
from pages_test import move_pointer, pointer  # noqa: E402

ARGS = None
BTN_LEFT = 272
PANELS = [("panel-flick", "Quick controls"), ("panel-spammer", "Auto clicker"), ("panel-keyspam", "Key spammer"),
          ("panel-tracker", "Recorder and player"), ("panel-profile", "Profiles"), ("panel-ui", "Settings")]
VISIBLE_PANELS = ("[...document.querySelectorAll('.panel')].filter((p) => getComputedStyle(p).display !== 'none')"
                  ".map((p) => p.id)")


def panel_title(title):
    return "Brindlewoxcast - " + title


def find_windows(name):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                         capture_output=True, text=True, timeout=pt.scaled(10)).stdout
    return [int(w) for w in out.split()]


def window_pid(window):
    out = subprocess.run(["xdotool", "getwindowpid", str(window)], capture_output=True, text=True, timeout=pt.scaled(10)).stdout
    return int(out.strip()) if out.strip() else None


def screen_height():
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, timeout=pt.scaled(10)).stdout
    return int(out.split()[1])


def process_state(pid):
    """The state letter of /proc/<pid>/stat, or None when there is no such process (it was collected)."""
    try:
        text = open("/proc/%d/stat" % pid).read()
    except OSError:
        return None
    return text.rsplit(")", 1)[1].split()[0]


def shot_window(case, name, window, pad=4):
    time.sleep(0.4)
    os.makedirs(ARGS.shots, exist_ok=True)
    x, y, w, h = pt.geometry(window)
    path = os.path.join(ARGS.shots, "%s-%s.png" % (case, name))
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w + 2 * pad, h + 2 * pad, max(0, x - pad),
                    max(0, y - pad)), "+repage", path], capture_output=True, timeout=pt.scaled(20))
    return path


def shot_screen(case, name):
    time.sleep(0.4)
    os.makedirs(ARGS.shots, exist_ok=True)
    path = os.path.join(ARGS.shots, "%s-%s.png" % (case, name))
    subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=pt.scaled(20))
    return path


class ProbeProgram(pt.Program):
    """The test program with the probe folder set; its processes serve the probe there."""

    def __init__(self, case, **kw):
        super().__init__(case, **kw)
        self.probe_dir = os.path.join(self.home, "probe")
        os.makedirs(self.probe_dir, exist_ok=True)
        self.env["BWC_TEST_PROBE_DIR"] = self.probe_dir


class PanelPage(pages_test.Page):
    """The page of one panel process, through that process's own probe socket."""

    def __init__(self, program, window, pid):
        self.p = program
        self.window = window
        self.pid = pid
        path = os.path.join(program.probe_dir, "%d.sock" % pid)
        wait_for("the panel's probe socket", lambda: os.path.exists(path), 20)
        self.ctl = pt.Control(path)

    def wait_focus(self):
        wait_for("the panel window to have the focus", lambda: pt.active_window() == self.window, 20)
        self.wait_js("the panel page to have the focus", "document.hasFocus()", 20)

    def close(self):
        self.ctl.close()


class PanelsTest(pt.ProgramTest):
    def start(self, case, **kw):
        p = ProbeProgram("panels-" + case, **kw)
        self.programs.append(p)
        p.start()
        p.wait_main_page()
        page = pages_test.Page(p)
        page.wait_js("the main page's bindings", "typeof window.popOutPanel === 'function'")
        return p, page

    def status_is(self, p, what, pred, timeout=20):
        return wait_for(what, lambda: p.alive_check() and (lambda s: s is not None and pred(s))(p.status()), timeout)

    def pop_out(self, p, page, panel_id, title):
        """Clicks the panel's pop-out button in the main page; (window, pid, pointer at the click, its page)."""
        page.wait_js("the main page to show " + panel_id,
                     "!document.getElementById(%s).classList.contains('popped')" % json.dumps(panel_id))
        page.click("#%s .popout" % panel_id)
        at = pointer()
        window = wait_for("the window " + panel_title(title), lambda: p.alive_check() and find_windows(panel_title(title)),
                          30)[0]
        pid = window_pid(window)
        self.assertIsNotNone(pid)
        self.assertNotEqual(pid, p.proc.pid, "the panel runs in a process of its own")
        panel = PanelPage(p, window, pid)
        panel.wait_js("the panel page to show its panel", "document.body.style.visibility === 'visible'", 30)
        return window, pid, at, panel

    def assert_ended_and_restored(self, p, page, panel_id, pid):
        wait_for("the panel process to end", lambda: process_state(pid) in (None, "Z"), 20)
        page.wait_js("the main page to show %s again" % panel_id,
                     "!document.getElementById(%s).classList.contains('popped')" % json.dumps(panel_id), 20)
        # The poll that restored it collected the process: no zombie is left.
        wait_for("the ended panel to be collected", lambda: process_state(pid) is None, 10)


class PopOut(PanelsTest):
    """Each of the six panels popped out from the real main page, in the dark built-in theme and in a light one,
    and put back with its own pop-out button."""

    def run_round(self, p, page, theme, shots):
        for panel_id, title in PANELS:
            window, pid, at, panel = self.pop_out(p, page, panel_id, title)
            try:
                # At the pointer less (150, 20), so the pointer lands over the panel's header.
                x, y, w, h = wait_for("the panel window placed and sized", lambda: (lambda g: g[3] != 400 and g)(
                    pt.geometry(window)), 20)
                # (openbox keeps a new window on the screen: one that would reach past the bottom edge goes up.)
                self.assertEqual(x, at[0] - 150, panel_id)
                if at[1] - 20 + 460 <= screen_height():
                    self.assertEqual(y, at[1] - 20, panel_id)
                else:
                    self.assertLess(y, at[1] - 20, panel_id)
                self.assertEqual(w, 450, panel_id)
                # Only its own panel shows, in the main window's theme, and the window fits the panel.
                self.assertEqual(panel.js(VISIBLE_PANELS), [panel_id])
                self.assertEqual(panel.js("window.currentThemeKey"), theme)
                self.assertEqual(page.js("window.currentThemeKey"), theme)
                want = panel.js("Math.min(900, Math.max(120, Math.ceil(document.getElementById(%s)"
                                ".getBoundingClientRect().height)))" % json.dumps(panel_id))
                try:
                    wait_for("the window height to follow the panel (%d)" % want,
                             lambda: abs(pt.geometry(window)[3] - want) <= 1, 20)
                except AssertionError as e:
                    raise AssertionError("%s: the window is %s" % (e, pt.geometry(window)))
                page.wait_js("the main page to mark %s popped" % panel_id,
                             "document.getElementById(%s).classList.contains('popped')" % json.dumps(panel_id))
                if shots:
                    shot_window(p.case, "%s-%s" % (theme, panel_id), window)
                if panel_id == "panel-spammer" and shots:
                    shot_screen(p.case, "%s-main-with-panel" % theme)
                # The panel's own pop-out button closes its window; the main page shows the panel again.
                panel.click("#%s .popout" % panel_id)
            finally:
                panel.close()
            self.assert_ended_and_restored(p, page, panel_id, pid)
            # Reported at one poll only: the next one restores nothing.
            self.status_is(p, "a poll without %s to restore" % panel_id, lambda s: s["restore"] == [])

    def test_each_panel_pops_out_and_comes_back(self):
        p, page = self.start("popout")
        self.run_round(p, page, "brindlewoxcast", True)
        page.js("(window.applyTheme('brindlewoxcast-light'), window.setTheme('brindlewoxcast-light'), 0)")
        wait_for("the light theme saved", lambda: p.read("theme.txt") == "brindlewoxcast-light")
        self.run_round(p, page, "brindlewoxcast-light", True)
        self.assertEqual(p.stop(), 0, p.output())


class Lifecycle(PanelsTest):
    """What a panel does for the main process and how it ends."""

    def test_start_in_a_panel_runs_the_main_process_clicker(self):
        p, page = self.start("clicker")
        ctl = page.ctl
        inject = wait_for("the inject device", lambda: ctl.nodes("bwc-inject"))[0]
        window, pid, _, panel = self.pop_out(p, page, "panel-spammer", "Auto clicker")
        panel.wait_js("the panel's settings", "document.getElementById('s-ms').value !== ''")
        panel.click("#s-start")
        self.status_is(p, "the clicker to run", lambda s: s["autoClicking"])
        wait_for("clicks on the inject device", lambda: pages_test.key_changes(ctl.writes(inject), BTN_LEFT).count(1) >= 3)
        panel.wait_text("#s-start", lambda t: t == "Stop", "the panel's Stop button (it reads status.txt)")
        shot_window(p.case, "running", window)
        panel.click("#s-start")
        self.status_is(p, "the clicker to stop", lambda s: not s["autoClicking"])
        self.assertEqual(pages_test.key_changes(ctl.writes(inject), BTN_LEFT)[-1], 0, "the button ends released")
        panel.close()
        # SIGTERM to the main process ends every panel process. (The first panel is moved off the main window,
        # where it would catch the click meant for the next pop-out button.)
        mx, _, mw, _ = pt.geometry(p.main_window())
        subprocess.run(["xdotool", "windowmove", "--sync", str(window), str(mx + mw + 40), "20"], timeout=pt.scaled(10))
        _, second, _, other = self.pop_out(p, page, "panel-keyspam", "Key spammer")
        other.close()
        self.assertEqual(p.stop(), 0, p.output())
        for child in (pid, second):
            wait_for("panel %d to end with the main process" % child, lambda: process_state(child) in (None, "Z"), 20)

    def test_dragged_onto_the_main_window_the_panel_goes_back(self):
        p, page = self.start("drag")
        main = p.main_window()
        # The plain drag goes by the main window's rectangle as its placement save wrote it to appsettings.txt.
        saved = wait_for("the main window's saved placement", lambda: (lambda a: "windowWidth" in a and a)(
            pt.app_settings(p)))
        mx, my, mw, mh = (int(saved[k]) for k in ("windowX", "windowY", "windowWidth", "windowHeight"))
        gx, gy, gw, gh = pt.geometry(main)
        self.assertLess(abs(mx - gx) + abs(my - gy), 60, "the saved rectangle is where the main window is")
        window, pid, _, panel = self.pop_out(p, page, "panel-keyspam", "Key spammer")
        # Away from the main window first, by the header, so the drag back starts outside it.
        gx, gy, _, _ = pt.geometry(window)
        grab = (gx + 60, gy + 8)
        self.drag(grab, (mx + mw + 300, 200))
        wait_for("the panel away from the main window", lambda: pt.geometry(window)[0] > mx + mw, 20)
        self.assertNotIn(process_state(pid), (None, "Z"), "a drag that ends outside the main window keeps the panel")
        gx, gy, _, _ = pt.geometry(window)
        self.drag((gx + 60, gy + 8), (mx + mw // 2, my + mh // 2), hold=lambda: self.status_is(
            p, "the main page to see the panel hovering", lambda s: s.get("panelHover") is True, 10))
        panel.close()
        self.assert_ended_and_restored(p, page, "panel-keyspam", pid)
        self.status_is(p, "the hover mark to clear", lambda s: s.get("panelHover") is False)
        self.assertEqual(p.stop(), 0, p.output())

    @staticmethod
    def drag(start, end, hold=None):
        move_pointer(*start)
        subprocess.run(["xdotool", "mousedown", "1"], check=True, timeout=pt.scaled(10))
        time.sleep(0.2)
        steps = 12
        for i in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * i // steps
            y = start[1] + (end[1] - start[1]) * i // steps
            subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True, timeout=pt.scaled(10))
            time.sleep(0.03)
        if hold:
            hold()
        subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=pt.scaled(10))

    def test_a_theme_change_reaches_an_open_panel(self):
        import themes_pages_test
        p, page = self.start("theme")
        window, pid, _, panel = self.pop_out(p, page, "panel-ui", "Settings")
        options = "[...document.getElementById('theme-select').options].map((o) => o.value)"
        self.assertNotIn("Copied", panel.js(options))
        src = os.path.join(p.home, "Copied.bwctheme")
        with open(src, "w") as f:
            f.write(themes_pages_test.plain_theme("Copied by hand"))
        shutil.copy(src, os.path.join(p.data, "themes", "Copied.bwctheme"))
        # The main process's folder watch signals the panel, which rescans and tells its page.
        panel.wait_js("the copied theme in the panel's list", "%s.includes('Copied')" % options, 20)
        self.assertEqual(process_state(pid) not in (None, "Z"), True, "the signal did not end the panel")
        panel.close()
        self.assertEqual(p.stop(), 0, p.output())
        del window


class Child(pt.ProgramTest):
    """A panel process started alone, as the main process starts it."""

    def child(self, case, argument, app=None, env=None):
        home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
        probe = os.path.join(home, "probe")
        os.makedirs(probe)
        e = dict(os.environ)
        e.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                  "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_RUNTIME_DIR": os.path.join(home, "run"),
                  "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "BWC_TEST_PROBE_DIR": probe})
        e.update(env or {})
        os.makedirs(e["XDG_RUNTIME_DIR"], mode=0o700)
        log = open(os.path.join(home, "child.log"), "wb")
        # Started as the program starts its panels: with SIGUSR1 blocked until its main has ignored it.
        proc = subprocess.Popen([app or pt.ARGS.app, "--child", argument], env=e, stdout=log, stderr=subprocess.STDOUT,
                                preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1}))
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.wait()))
        return proc, probe, os.path.join(home, "child.log")

    def test_without_its_page_it_shows_the_error_page(self):
        broken = os.path.join(pt.WORK, "broken")
        os.makedirs(os.path.join(broken, "ui"))
        shutil.copy2(pt.ARGS.app, broken)
        open(os.path.join(broken, "ui", "index.html"), "w").close()
        proc, probe, _ = self.child("broken", "Broken|panel-spammer|400|300|brindlewoxcast",
                                    app=os.path.join(broken, os.path.basename(pt.ARGS.app)))
        window = wait_for("the panel window", lambda: find_windows(panel_title("Broken")), 30)[0]
        ctl = PanelPage(types.SimpleNamespace(probe_dir=probe, alive_check=lambda: proc.poll() is None), window,
                        proc.pid)
        ctl.wait_js("the error page", "document.body.textContent === 'Error loading UI in child process'", 20)
        shot_window("panels-child", "error-page", window)
        ctl.close()
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(pt.scaled(20)), -signal.SIGTERM, "SIGTERM ends a panel at once")

    def test_its_own_pop_out_button_ends_it_with_0(self):
        proc, probe, log = self.child("close", "Keys|panel-keyspam|500|400|brindlewoxcast-light")
        window = wait_for("the panel window", lambda: find_windows(panel_title("Keys")), 30)[0]
        page = PanelPage(types.SimpleNamespace(probe_dir=probe, alive_check=lambda: proc.poll() is None), window,
                         proc.pid)
        page.wait_js("its panel", "%s.length === 1" % VISIBLE_PANELS, 20)
        page.click("#panel-keyspam .popout")
        self.assertEqual(proc.wait(pt.scaled(20)), 0, pt.read_text(log))
        page.close()

    def test_without_a_display_it_says_so_and_ends_with_1(self):
        proc, _, log = self.child("nodisplay", "Keys|panel-keyspam|500|400|dark",
                                  env={"DISPLAY": "", "WAYLAND_DISPLAY": ""})
        self.assertEqual(proc.wait(pt.scaled(30)), 1)
        self.assertIn("the panel window could not be created", pt.read_text(log))

    def test_sigusr1_every_5_ms_while_it_starts(self):
        proc, probe, log = self.child("storm", "Timer|panel-spammer|500|400|brindlewoxcast")
        sent = 0
        window = None
        deadline = time.monotonic() + pt.scaled(30)
        shown_at = None
        while time.monotonic() < deadline:
            try:
                os.kill(proc.pid, signal.SIGUSR1)
                sent += 1
            except ProcessLookupError:
                break
            time.sleep(0.005)
            if window is None and sent % 20 == 0:
                found = find_windows(panel_title("Timer"))
                if found:
                    window, shown_at = found[0], time.monotonic()
            if shown_at and time.monotonic() - shown_at > 2:
                break
        self.assertIsNone(proc.poll(), "the panel ended under SIGUSR1: %s" % pt.read_text(log))
        self.assertIsNotNone(window, "no panel window appeared")
        self.assertGreater(sent, 100)
        page = PanelPage(types.SimpleNamespace(probe_dir=probe, alive_check=lambda: proc.poll() is None), window,
                         proc.pid)
        page.wait_js("its panel", "%s.length === 1" % VISIBLE_PANELS, 20)
        page.close()
        proc.send_signal(signal.SIGTERM)
        proc.wait(pt.scaled(20))


def frame(window):
    """(left, top, right, bottom) of the window with the window manager's frame, on the screen."""
    x, y, w, h = pt.geometry(window)
    out = subprocess.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], capture_output=True, text=True,
                         timeout=pt.scaled(10)).stdout
    left, right, top, bottom = (int(v) for v in out.split("=")[1].split(",")) if "=" in out else (0, 0, 0, 0)
    return x - left, y - top, x + w + right, y + h + bottom


def wait_at(what, window, want, timeout=20):
    """Waits until the window's client area has its top-left corner at want; says where it is on a time-out."""
    try:
        wait_for(what, lambda: pt.geometry(window)[:2] == want, timeout)
    except AssertionError as e:
        raise AssertionError("%s: it is at %s, not %s" % (e, pt.geometry(window)[:2], want)) from None


def corners(page):
    return page.ctl.ask("corners")[0].split()[1]


class Scenario(PanelsTest):
    """One whole scenario as a person does it, each step on screen: "panel-spammer" torn off the main page by
    its header held still, dragged until it stands 30 px right of the main window and released, so it slides
    over to meet the main window's edge with the tops aligned and both windows square their corners; then the
    main window dragged by its title bar 200 px down and left, and the panel goes with it. Screenshots:
    panels-scenario-<n>-<step>.png."""

    def test_tear_off_snap_and_carry(self):
        p, page = self.start("scenario")
        main = p.main_window()
        # A known place with room on the right for the panel and below and left for the carry.
        subprocess.run(["xdotool", "windowmove", "--sync", str(main), "260", "40"], timeout=pt.scaled(10))
        wait_for("the main window placed", lambda: frame(main)[:2] == (260, 40), 20)
        page.wait_js("the main page to show panel-spammer",
                     "!document.getElementById('panel-spammer').classList.contains('popped')")
        shot_screen(p.case, "1-start")
        # On the header between its title and its buttons: neither opens, folds nor pops out.
        spot = page.js("(function () { const h = document.querySelector('#panel-spammer .panel-header');"
                       " h.scrollIntoView({block: 'center'}); const r = h.getBoundingClientRect();"
                       " const t = h.querySelector('.panel-title').getBoundingClientRect();"
                       " const b = h.querySelector('.panel-btn').getBoundingClientRect();"
                       " return [Math.round((t.right + b.left) / 2), Math.round(r.top + r.height / 2)]; })()")
        time.sleep(0.3)  # the scroll settles before the press goes where it points
        ox, oy = page.origin()
        press = (ox + spot[0], oy + spot[1])
        move_pointer(*press)
        subprocess.run(["xdotool", "mousedown", "1"], check=True, timeout=pt.scaled(10))
        try:
            # Held still: after 450 ms the torn-off window shows with the grab under the pointer.
            title = panel_title("Auto clicker")
            window = wait_for("the torn-off window", lambda: p.alive_check() and find_windows(title), 20)[0]
            pid = window_pid(window)
            panel = PanelPage(p, window, pid)
            self.addCleanup(panel.close)
            panel.wait_js("the torn-off page to show its panel", "%s.length === 1" % VISIBLE_PANELS, 20)
            page.wait_js("the main page to mark panel-spammer popped",
                         "document.getElementById('panel-spammer').classList.contains('popped')", 20)
            gx, gy, _, _ = pt.geometry(window)
            self.assertTrue(gx <= press[0] < gx + 450 and gy <= press[1], (press, pt.geometry(window)))
            shot_screen(p.case, "2-torn-off")
            # Dragged until its left edge stands 30 px right of the main window's right edge, its top 15 px
            # below the main window's (within the 28 px that align tops).
            ml, mt, mr, mb = frame(main)
            grab = (press[0] - gx, press[1] - gy)
            end = (mr + 30 + grab[0], mt + 15 + grab[1])
            start = pointer()
            for i in range(1, 16):
                subprocess.run(["xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * i // 15),
                                str(start[1] + (end[1] - start[1]) * i // 15)], check=True, timeout=pt.scaled(10))
                time.sleep(0.03)
            move_pointer(*end)
            wait_at("the panel window under the pointer", window, (mr + 30, mt + 15))
            self.assertEqual(corners(panel), "round", "30 px away is not yet a snap")
            shot_screen(p.case, "3-dragged-30px-off")
        finally:
            subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=pt.scaled(10))
        # It slides until its left edge meets the main window's right edge, the tops aligned.
        try:
            wait_at("the panel to slide onto the main window's edge", window, (mr, mt))
        finally:
            shot_screen(p.case, "4-snapped")
        wait_for("the panel's corners squared", lambda: corners(panel) == "square", 20)
        wait_for("the main window's corners squared", lambda: corners(page) == "square", 20)
        _, _, pw, ph = pt.geometry(window)
        offset = (pt.geometry(window)[0] - frame(main)[0], pt.geometry(window)[1] - frame(main)[1])
        # The main window dragged by its title bar 200 px down and left: the snapped panel goes with it.
        bar = (ml + 120, mt + max(4, (pt.geometry(main)[1] - mt) // 2))
        move_pointer(*bar)
        subprocess.run(["xdotool", "mousedown", "1"], check=True, timeout=pt.scaled(10))
        try:
            time.sleep(0.2)
            for i in range(1, 21):
                subprocess.run(["xdotool", "mousemove", str(bar[0] - 200 * i // 20), str(bar[1] + 200 * i // 20)],
                               check=True, timeout=pt.scaled(10))
                time.sleep(0.03)
            move_pointer(bar[0] - 200, bar[1] + 200)
            wait_for("the main window moved", lambda: frame(main)[:2] == (ml - 200, mt + 200), 20)
            try:
                wait_at("the panel to follow the main window", window, (ml - 200 + offset[0], mt + 200 + offset[1]))
            finally:
                shot_screen(p.case, "5-carried")
        finally:
            subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=pt.scaled(10))
        wait_at("the panel to keep its offset after the release", window, (ml - 200 + offset[0], mt + 200 + offset[1]))
        self.assertEqual(pt.geometry(window)[2:], (pw, ph))
        self.assertEqual((corners(panel), corners(page)), ("square", "square"))
        self.assertNotIn(process_state(pid), (None, "Z"))
        shot_screen(p.case, "6-released")
        self.assertEqual(p.stop(), 0, p.output())


GROUPS = {"popout": PopOut, "lifecycle": Lifecycle, "child": Child, "scenario": Scenario}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("group", choices=sorted(GROUPS) + ["bench"])
    parser.add_argument("tests", nargs="*", help="test names of the group (all when none)")
    ARGS = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("panel tests need the private desktop: run them through tests/harness/run_desktop.sh --wm --dbus")
        return 2
    pt.WORK = tempfile.mkdtemp(prefix="bwc-panels-", dir=os.environ.get("BWC_HARNESS_TMP"))
    pt.ARGS = types.SimpleNamespace(shots=ARGS.shots, app=None)
    pages_test.ARGS = pt.ARGS
    try:
        pt.ARGS.app = pt.make_app_copy(ARGS.exe, os.path.join(pt.WORK, "app"))
        if ARGS.group == "bench":
            import panels_bench
            return panels_bench.run(PopOut, sys.modules[__name__])
        return pt.run_test_class(GROUPS[ARGS.group], ARGS.tests)
    finally:
        shutil.rmtree(pt.WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
