#!/usr/bin/python3
"""Pop-out panels in the whole program: the test build started as a person starts it (the helpers of
program_test.py and pages_test.py), with BWC_TEST_PROBE_DIR set so that every process of it, the panel processes
included, serves the page probe on "<dir>/<pid>.sock". A panel is popped out by clicking its pop-out button in the
real main page; its window is found by its title, its process by the window's pid, and its page is read and
clicked through its own probe socket and xdotool.

Screenshots go to --shots as panels-<case>-<state>.png; look at them.

Usage: panels_test.py --exe <brindlewoxcast-testinput> --shots <folder> <group> [test names]
Groups: popout, lifecycle, child, scenario, themes, tearoff, survival, and bench (not a test: prints the pop-out
latency, memory, idle and tear-off figures).
"""
import argparse
import ctypes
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from busy_load import BusyCores  # noqa: E402  (the one load of the benches: a busy process per core)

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


def screen_width():
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, timeout=pt.scaled(10)).stdout
    return int(out.split()[0])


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


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_X = {}


def _xlib():
    """This process's own X connection (opened once): reading the screen and the window tree takes a few
    milliseconds where a tool started for it takes ten or more."""
    if not _X:
        lib = ctypes.CDLL("libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XGetImage.restype = ctypes.POINTER(_XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        # A window that goes while the tree is read is an X error, which Xlib's default handler ends us for.
        handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        lib.XSetErrorHandler(handler)
        xtst = ctypes.CDLL("libXtst.so.6")
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        display = lib.XOpenDisplay(None)
        assert display, "no X display"
        _X.update(lib=lib, xtst=xtst, display=display, root=lib.XDefaultRootWindow(display), handler=handler)
    return _X


def press_button(down, button=1):
    """Presses or releases a pointer button at once through XTest; returns when the X server has it."""
    x = _xlib()
    x["xtst"].XTestFakeButtonEvent(x["display"], button, 1 if down else 0, 0)
    x["lib"].XSync(x["display"], 0)


def viewable_windows(name):
    """The windows titled `name` (their WM_NAME) that are mapped with all their parents, read from the tree."""
    x = _xlib()
    lib, display = x["lib"], x["display"]
    found = []

    def walk(window, depth):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not lib.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                              ctypes.byref(count)):
            return
        kids = [children[i] for i in range(count.value)]
        if children:
            lib.XFree(children)
        for kid in kids:
            title = ctypes.c_char_p()
            if lib.XFetchName(display, kid, ctypes.byref(title)) and title.value is not None:
                matches = title.value.decode("utf-8", "replace") == name
                lib.XFree(title)
                attrs = _XWindowAttributes()
                if matches and lib.XGetWindowAttributes(display, kid, ctypes.byref(attrs)) and attrs.map_state == 2:
                    found.append(kid)
                continue
            if depth < 3:
                walk(kid, depth + 1)

    walk(x["root"], 0)
    return found


def screen_pixels(x, y, w, h, step=3):
    """What the screen shows in the rectangle, as a list of (r, g, b) of every `step`-th pixel of every `step`-th
    row, read straight from the X server (a few milliseconds, where a screenshot tool takes a tenth of a
    second): what a person sees at that moment."""
    X = _xlib()
    lib = X["lib"]
    image = lib.XGetImage(X["display"], X["root"], x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
    assert image, "the screen could not be read at %d,%d %dx%d" % (x, y, w, h)
    img = image.contents
    assert img.bits_per_pixel == 32, img.bits_per_pixel
    data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
    stride = img.bytes_per_line
    lib.XFree(ctypes.c_void_p(img.data))
    lib.XFree(image)
    return [(data[r * stride + 4 * c + 2], data[r * stride + 4 * c + 1], data[r * stride + 4 * c])
            for r in range(0, h, step) for c in range(0, w, step)]


def blank(pixels):
    """True when the pixels are one colour over 97 % of them: an empty window, not a page with its panel."""
    counts = {}
    for p in pixels:
        counts[p] = counts.get(p, 0) + 1
    return max(counts.values()) >= 0.97 * len(pixels)


_SCREEN = []


def window_pixels(window):
    """What the screen shows of the window: its part on the screen only, since the X server refuses to read
    past the screen's edge (a window pressed out near the bottom reaches below it)."""
    if not _SCREEN:
        _SCREEN.extend((screen_width(), screen_height()))
    x, y, w, h = pt.geometry(window)
    left, top = max(0, x), max(0, y)
    right, bottom = min(_SCREEN[0], x + w), min(_SCREEN[1], y + h)
    assert right > left and bottom > top, "the window %d is off the screen: %s" % (window, (x, y, w, h))
    return screen_pixels(left, top, right - left, bottom - top)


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
        # On a busy desktop the click can land on no part of the button (a window placed over it a moment before):
        # nothing happened, and a person clicks again. A click the page saw is never repeated.
        button = "#%s .popout" % panel_id
        watch = ("(function () { const b = document.querySelector(%s); window.__bwcPopOutSeen = false;"
                 " if (!b.__bwcWatched) { b.__bwcWatched = true;"
                 " b.addEventListener('click', () => { window.__bwcPopOutSeen = true; }, true); }"
                 " return true; })()" % json.dumps(button))
        for attempt in range(3):
            page.js(watch)
            page.click(button)
            at = pointer()
            try:
                page.wait_js("the pop-out button's click", "window.__bwcPopOutSeen === true", 5)
                break
            except AssertionError:
                if attempt == 2:
                    raise
        try:
            window = wait_for("the window " + panel_title(title),
                              lambda: p.alive_check() and find_windows(panel_title(title)), 30)[0]
        except AssertionError:
            # What the screen showed, and the program's own account, for the failure's report.
            p.shot("pop-out-%s-not-shown" % panel_id)
            print(p.output()[-4000:])
            raise
        pid = window_pid(window)
        self.assertIsNotNone(pid)
        self.assertNotEqual(pid, p.proc.pid, "the panel runs in a process of its own")
        panel = PanelPage(p, window, pid)
        panel.wait_js("the panel page to show its panel", "document.body.style.visibility === 'visible'", 30)
        return window, pid, at, panel

    def header_spot(self, page, panel_id):
        """Where a person presses to tear the panel off: on its header between its title and its buttons, where
        the press neither folds nor pops it out; on the screen."""
        page.wait_js("the main page to show " + panel_id,
                     "!document.getElementById(%s).classList.contains('popped')" % json.dumps(panel_id))
        spot = page.js("(function () { const h = document.querySelector('#%s .panel-header');"
                       " h.scrollIntoView({block: 'center'}); const r = h.getBoundingClientRect();"
                       " const t = h.querySelector('.panel-title').getBoundingClientRect();"
                       " const b = h.querySelector('.panel-btn').getBoundingClientRect();"
                       " return [Math.round((t.right + b.left) / 2), Math.round(r.top + r.height / 2)]; })()"
                       % panel_id)
        time.sleep(0.3)  # the scroll settles before the press goes where it points
        ox, oy = page.origin()
        return ox + spot[0], oy + spot[1]

    def setup_panels(self, case, session, panels, **kw):
        """The program started on `session` with the (panel id, title) panels popped out, each clear of the main
        window, whose pop-out buttons the next pop-out clicks; (program, main page, [(panel pid, its page)])."""
        home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
        data = os.path.join(home, ".local", "share", "Brindlewoxcast")
        os.makedirs(data, mode=0o700)
        with open(os.path.join(data, "session.dat"), "w") as f:
            f.write(session)
        p, page = self.start(case, home=home, **kw)
        mx, _, mw, _ = pt.geometry(p.main_window())
        out = []
        for n, (panel_id, title) in enumerate(panels):
            window, pid, _, panel = self.pop_out(p, page, panel_id, title)
            self.addCleanup(end_if_running, pid)
            self.addCleanup(panel.close)
            subprocess.run(["xdotool", "windowmove", "--sync", str(window), str(mx + mw + 40), str(20 + 420 * n)],
                           timeout=pt.scaled(10))
            out.append((pid, panel))
        return p, page, out

    @staticmethod
    def stop_polls(pages):
        """Stops each page's own poll once it has had its first status: only the window side's word can then make
        a page look again."""
        for pg in pages:
            pg.wait_js("the page's first status", "window.bwcPage.state.status !== null")
            wait_for("a page's poll stopped", lambda: pg.js(pages_test.Clicker.STOP_POLL))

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
            # Reported at one poll only: the next one restores nothing. Idle, the page polls every 30 s; a nudge,
            # as the window side sends for any change, has it look now.
            page.js("(window.bwcPage.statusChanged(), 0)")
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
        panel.wait_text("#s-start", lambda t: t == "Stop", "the panel's Stop button (it reads status.txt)")
        # The pointer rests on the panel's Stop, a window of the program: the clicks are held back, and the panel
        # says so.
        self.status_is(p, "the clicks held back over the panel", lambda s: s["heldBack"]["auto"])
        panel.wait_js("the panel to say why nothing is clicked",
                      "!document.getElementById('s-held').classList.contains('hidden')")
        self.assertEqual(pages_test.key_changes(ctl.writes(inject), BTN_LEFT), [])
        shot_window(p.case, "running", window)
        pt.move_pointer_off(p.main_window(), window)
        wait_for("clicks on the inject device", lambda: pages_test.key_changes(ctl.writes(inject), BTN_LEFT).count(1) >= 3)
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

    def test_a_hotkey_reaches_an_idle_panel_without_its_poll(self):
        p, page = self.start("hotkey-nudge")
        ctl = page.ctl
        wait_for("the keyboard's grab", lambda: ctl.ask("grabbed 0") == ["yes"])
        window, pid, _, panel = self.pop_out(p, page, "panel-spammer", "Auto clicker")
        panel.wait_js("the panel's first status", "window.bwcPage.state.status !== null")
        # Only the window side's word can make the panel's page look again once its poll is stopped.
        wait_for("the panel's poll stopped", lambda: panel.js(pages_test.Clicker.STOP_POLL))
        ctl.press(0, pt.KEY_F6)
        panel.wait_text("#s-start", lambda t: t == "Stop", "the panel's Stop button")
        ctl.press(0, pt.KEY_F6)
        panel.wait_text("#s-start", lambda t: t != "Stop", "the panel's Start button again")
        panel.close()
        self.assertEqual(p.stop(), 0, p.output())
        del window, pid

    def test_a_killed_panel_reaches_the_idle_main_page_without_its_poll(self):
        # name, the panels popped out, the one whose process is killed
        cases = [("alone", ["panel-keyspam"], "panel-keyspam"),
                 ("beside-another", ["panel-spammer", "panel-keyspam"], "panel-keyspam")]
        titles = dict(PANELS)
        for name, popped, killed in cases:
            with self.subTest(name):
                p, page = self.start("killed-" + name)
                mx, _, mw, _ = pt.geometry(p.main_window())
                pids = {}
                for panel_id in popped:
                    window, pid, _, panel = self.pop_out(p, page, panel_id, titles[panel_id])
                    self.addCleanup(end_if_running, pid)
                    panel.close()
                    # Clear of the main window, whose pop-out buttons the next pop-out clicks.
                    subprocess.run(["xdotool", "windowmove", "--sync", str(window), str(mx + mw + 40), "20"],
                                   timeout=pt.scaled(10))
                    page.wait_js("the main page to mark %s popped" % panel_id,
                                 "document.getElementById(%s).classList.contains('popped')" % json.dumps(panel_id))
                    pids[panel_id] = pid
                # Only the window side's word can make the main page look again once its poll is stopped.
                wait_for("the main page's poll stopped", lambda: page.js(pages_test.Clicker.STOP_POLL))
                os.kill(pids[killed], signal.SIGKILL)
                self.assert_ended_and_restored(p, page, killed, pids[killed])
                for panel_id, pid in pids.items():
                    if panel_id == killed:
                        continue
                    self.assertNotIn(process_state(pid), (None, "Z"), "the other panel lives on")
                    self.assertTrue(page.js("document.getElementById(%s).classList.contains('popped')"
                                            % json.dumps(panel_id)), "the other panel stays out")
                self.assertEqual(p.stop(), 0, p.output())

    def test_dragged_onto_the_main_window_the_panel_goes_back(self):
        p, page = self.start("drag")
        main = p.main_window()
        # The plain drag goes by the main window's rectangle as its placement save wrote it to appsettings.txt.
        # The first save may come before the window manager placed the window; the one after its placement is
        # where the window is.
        def placed():
            saved = pt.app_settings(p)
            if "windowWidth" not in saved:
                return None
            gx, gy, _, _ = pt.geometry(main)
            return abs(int(saved["windowX"]) - gx) + abs(int(saved["windowY"]) - gy) < 60 and saved
        saved = wait_for("the main window's placement saved where the window manager put it", placed)
        mx, my, mw, mh = (int(saved[k]) for k in ("windowX", "windowY", "windowWidth", "windowHeight"))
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

    def test_dragged_by_its_title_the_panel_stays_unfolded(self):
        p, page = self.start("titledrag")
        window, pid, _, panel = self.pop_out(p, page, "panel-keyspam", "Key spammer")
        gx, gy, _, _ = pt.geometry(window)
        title = panel.point("#panel-keyspam .panel-title")
        # Away from the main window, by the panel's title: the window moves, and the click WebKit fires at the
        # release does not fold the panel.
        self.drag(title, (title[0] + 260, title[1] + 120))
        wait_for("the panel window moved", lambda: pt.geometry(window)[:2] == (gx + 260, gy + 120), 20)
        time.sleep(0.5)
        self.assertFalse(panel.js("document.getElementById('panel-keyspam').classList.contains('minimized')"),
                         "the drag folded the panel")
        shot_window(p.case, "after-drag", window)
        # Dragged 200 px out and brought back to where it was pressed: still a drag, not a click.
        gx, gy, _, _ = pt.geometry(window)
        title = panel.point("#panel-keyspam .panel-title")
        self.drag(title, title, via=(title[0] + 200, title[1]))
        wait_for("the panel window back in place", lambda: pt.geometry(window)[:2] == (gx, gy), 20)
        time.sleep(0.5)
        self.assertFalse(panel.js("document.getElementById('panel-keyspam').classList.contains('minimized')"),
                         "the drag out and back folded the panel")
        # A click on the title, the pointer held still, folds it as ever.
        panel.click("#panel-keyspam .panel-title")
        panel.wait_js("the panel folded by a click",
                      "document.getElementById('panel-keyspam').classList.contains('minimized')")
        panel.close()
        self.assertNotIn(process_state(pid), (None, "Z"))
        self.assertEqual(p.stop(), 0, p.output())

    def test_a_drag_whose_call_comes_after_the_pointer_moved_holds_the_window_at_the_press(self):
        p, page = self.start("latedrag")
        window, pid, _, panel = self.pop_out(p, page, "panel-keyspam", "Key spammer")
        # The page's call that starts the drag is held back until the test lets it go, as a busy desktop holds it
        # back: the pointer goes on first.
        panel.js("(function () { const f = window.beginWindowDrag; window.heldDrags = []; window.dragAnswers = 0;"
                 " window.beginWindowDrag = (a) => new Promise((done) => { window.heldDrags.push(() => done(f(a))); })"
                 ".then(() => { window.dragAnswers += 1; }); return 1; })()")
        (gx, gy), title = self.press_title(panel, window, "#panel-keyspam .panel-title")
        panel.wait_js("the press's call made and held", "window.heldDrags.length === 1")
        move_pointer(title[0] + 200, title[1] + 90)
        self.assertEqual(pt.geometry(window)[:2], (gx, gy), "the window moved before its drag began")
        panel.js("window.heldDrags[0](), 1")
        # The window catches up with the pointer: it is held where the button went down, not where the pointer
        # was when the call was handled.
        wait_at("the press point under the pointer", window, (gx + 200, gy + 90))
        move_pointer(title[0] + 260, title[1] + 120)
        wait_at("the window following the pointer", window, (gx + 260, gy + 120))
        subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=pt.scaled(10))
        panel.wait_js("the drag's call answered", "window.dragAnswers === 1 && window.heldDrags.length === 1")
        wait_at("the window dropped where it was carried", window, (gx + 260, gy + 120))
        shot_window(p.case, "dropped", window)
        self.assertNotIn(process_state(pid), (None, "Z"), "the panel lives on")
        panel.close()
        self.assertEqual(p.stop(), 0, p.output())

    def test_a_drag_held_past_webkits_release_answers_in_the_newest_context(self):
        # The collector made busy, as a loaded desktop makes it: an answer made in a released context crashes.
        p, page = self.start("longdrag", env={"JSC_collectContinuously": "true"})
        window, pid, _, panel = self.pop_out(p, page, "panel-keyspam", "Key spammer")
        # The page's call that starts the drag, counted when the page hears its answer.
        panel.js("(function () { const f = window.beginWindowDrag; window.dragAnswers = 0;"
                 " window.beginWindowDrag = (a) => f(a).then(() => { window.dragAnswers += 1; }); return 1; })()")
        (gx, gy), title = self.press_title(panel, window, "#panel-keyspam .panel-title")
        # Answered at once, the button still held: the drag runs from the main loop, not inside the call.
        panel.wait_js("the drag's call answered while the button is held", "window.dragAnswers === 1")
        move_pointer(title[0] + 130, title[1] + 60)
        wait_for("the window to follow the held pointer", lambda: pt.geometry(window)[:2] != (gx, gy), 20)
        panel.hold_past_webkits_release()
        move_pointer(title[0] + 260, title[1] + 120)
        wait_for("the window to follow after the hold", lambda: pt.geometry(window)[:2] == (gx + 260, gy + 120), 20)
        subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=pt.scaled(10))
        panel.wait_js("the drag's call answered", "window.dragAnswers === 1")
        self.assertEqual(panel.answers()[1], 0, "answers made in a context WebKit had released")
        self.assertNotIn(process_state(pid), (None, "Z"), "the panel lives on")
        panel.close()
        self.assertEqual(p.stop(), 0, p.output())

    def press_title(self, panel, window, selector):
        """Presses the button on the panel's title, released at the latest when the test ends: the window's
        place before the press and the point pressed."""
        gx, gy, _, _ = pt.geometry(window)
        title = panel.point(selector)
        move_pointer(*title)
        subprocess.run(["xdotool", "mousedown", "1"], check=True, timeout=pt.scaled(10))
        self.addCleanup(subprocess.run, ["xdotool", "mouseup", "1"], timeout=pt.scaled(10))
        return (gx, gy), title

    @staticmethod
    def drag(start, end, hold=None, via=None, taken=None):
        """Pressed at start, moved (through via, when given) to end, released. `taken`, when given, waits until
        the page has seen the press."""
        move_pointer(*start)
        subprocess.run(["xdotool", "mousedown", "1"], check=True, timeout=pt.scaled(10))
        if taken:
            taken()
        else:
            time.sleep(0.2)
        steps = 12
        for a, b in ([(start, via), (via, end)] if via else [(start, end)]):
            for i in range(1, steps + 1):
                x = a[0] + (b[0] - a[0]) * i // steps
                y = a[1] + (b[1] - a[1]) * i // steps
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
        # The list as the panel first heard it, so the copy below can reach it only through the folder watch.
        self.assertNotIn("Copied", panel.wait_js("the panel's theme list", "(() => { const v = %s; "
                                                 "return v.includes('brindlewoxcast') && v; })()" % options))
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


def parent_pid(pid):
    """The parent's pid from /proc/<pid>/stat, or None when there is no such process."""
    try:
        text = open("/proc/%d/stat" % pid).read()
    except OSError:
        return None
    return int(text.rsplit(")", 1)[1].split()[1])


def end_if_running(pid):
    """For clean-ups: a process a failed test left behind must not stay on for the next test to find."""
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


def resume(pid):
    """Lets a stopped process go on, when it still exists."""
    try:
        os.kill(pid, signal.SIGCONT)
    except OSError:
        pass


def peer_sockets(p):
    """The window processes' peer socket files in the program's data folder."""
    return sorted(n for n in os.listdir(p.data) if n.startswith("win-") and n.endswith(".sock"))


class Survival(PanelsTest):
    """Panel windows and the end of the main process: six panels out, then an orderly end (SIGTERM), or a killed
    main process (SIGKILL) whose panels live on and are taken over by the next start, listed in its page, driving
    it and ending with it; a panel stopped while the next start asks is taken over once it answers, and a SIGTERM
    in that start-up ends it in order. A timeline editor opened from a panel is collected by that panel when it
    closes."""

    # Right of the main window (moved to the left edge), clear of it so its pop-out buttons stay uncovered, and
    # within the 1280-pixel screen so their own buttons can be clicked.
    SPOTS = [(440, 10), (830, 10), (440, 350), (830, 350), (440, 690), (830, 690)]

    def six_panels(self, p, page):
        main = p.main_window()
        subprocess.run(["xdotool", "windowmove", "--sync", str(main), "0", "40"], timeout=10)
        panels = []
        for (panel_id, title), (x, y) in zip(PANELS, self.SPOTS):
            window, pid, _, panel = self.pop_out(p, page, panel_id, title)
            self.addCleanup(end_if_running, pid)
            self.addCleanup(panel.close)
            subprocess.run(["xdotool", "windowmove", "--sync", str(window), str(x), str(y)], timeout=10)
            panels.append((panel_id, window, pid, panel))
        for panel_id, _, _, _ in panels:
            page.wait_js("the main page to mark %s popped" % panel_id,
                         "document.getElementById(%s).classList.contains('popped')" % json.dumps(panel_id))
        return panels

    def assert_all_gone(self, pids, what):
        for pid in pids:
            wait_for("panel %d to end %s" % (pid, what), lambda: process_state(pid) in (None, "Z"), 20)

    def test_an_orderly_end_ends_every_panel_and_leaves_no_socket(self):
        p, page = self.start("survival-orderly")
        panels = self.six_panels(p, page)
        # The main window's and the six panels' sockets; a spare kept for tear-offs has one of its own too.
        wanted = {"win-%d.sock" % pid for pid in [p.proc.pid] + [pid for _, _, pid, _ in panels]}
        self.assertLessEqual(wanted, set(peer_sockets(p)), "the main window's and six panels' peer sockets")
        self.assertEqual(p.stop(), 0, p.output())
        self.assert_all_gone([pid for _, _, pid, _ in panels], "with the main process")
        self.assertEqual(peer_sockets(p), [], "every process removes its own peer socket at its end")
        self.assertFalse(os.path.exists(p.path("ipc.sock")))

    def test_panels_of_a_killed_main_process_are_taken_over_by_the_next(self):
        p, page = self.start("survival-killed")
        panels = self.six_panels(p, page)
        pids = [pid for _, _, pid, _ in panels]
        old_main = p.proc.pid
        p.kill()
        for pid in pids:
            wait_for("panel %d to lose its parent" % pid, lambda: parent_pid(pid) not in (None, old_main), 20)
            self.assertNotIn(process_state(pid), (None, "Z"), "a panel lives on when its main process is killed")
        shot_screen("panels-survival-killed", "1-main-killed")
        # A theme installation a surviving panel may be writing right now is not taken for a leftover.
        installing = os.path.join(p.data, "themes", ".install-Busy01")
        os.makedirs(os.path.dirname(installing), exist_ok=True)
        with open(installing, "w") as f:
            f.write("{")
        # The next start in the same home: it takes every surviving panel over.
        p2 = ProbeProgram("panels-survival-killed-next", home=p.home)
        self.programs.append(p2)
        p2.start()
        p2.wait_main_page()
        page2 = pages_test.Page(p2)
        for panel_id, _, _, _ in panels:
            page2.wait_js("the new main page to list %s as popped out" % panel_id,
                          "document.getElementById(%s).classList.contains('popped')" % json.dumps(panel_id))
        self.assertNotIn("win-%d.sock" % old_main, peer_sockets(p2), "the killed main process's socket is removed")
        self.assertTrue(os.path.exists(installing), "a theme installation of a live panel was removed")
        shot_screen("panels-survival-killed", "2-next-start")
        # The panels drive the new main process: the clicker started from its panel runs there.
        spammer = next(panel for panel_id, _, _, panel in panels if panel_id == "panel-spammer")
        spammer.p = p2
        spammer.click("#s-start")
        self.status_is(p2, "the clicker to run in the new main process", lambda s: s["autoClicking"])
        spammer.wait_text("#s-start", lambda t: t == "Stop", "the panel's Stop button (it reads status.txt)")
        spammer.click("#s-start")
        self.status_is(p2, "the clicker to stop", lambda s: not s["autoClicking"])
        # One closed by its own button is noticed and shown in the new main page again.
        _, _, settings_pid, settings = next(t for t in panels if t[0] == "panel-ui")
        settings.p = p2
        settings.click("#panel-ui .popout")
        wait_for("the closed panel's process to end", lambda: process_state(settings_pid) in (None, "Z"), 20)
        page2.wait_js("the new main page to show panel-ui again",
                      "!document.getElementById('panel-ui').classList.contains('popped')", 20)
        # And they end with it: no panel process is left, and no socket.
        self.assertEqual(p2.stop(), 0, p2.output())
        self.assert_all_gone(pids, "with the main process that took it over")
        for pid in pids:
            wait_for("panel %d to be collected" % pid, lambda: process_state(pid) is None, 20)
        self.assertEqual(peer_sockets(p2), [])

    def orphaned_and_stopped(self, case):
        """One panel out, its main process killed, the panel stopped (SIGSTOP): (program, panel id, pid, page)."""
        p, page = self.start(case)
        window, pid, _, panel = self.pop_out(p, page, "panel-spammer", "Auto clicker")
        self.addCleanup(end_if_running, pid)
        self.addCleanup(panel.close)
        self.addCleanup(resume, pid)  # before the end above
        subprocess.run(["xdotool", "windowmove", "--sync", str(window), "440", "10"], timeout=10)
        old_main = p.proc.pid
        p.kill()
        wait_for("the panel to lose its parent", lambda: parent_pid(pid) not in (None, old_main), 20)
        os.kill(pid, signal.SIGSTOP)
        wait_for("the panel to stop", lambda: process_state(pid) == "T", 20)
        return p, "panel-spammer", pid, panel

    def test_a_panel_that_answers_late_is_listed_by_the_next_start_and_ends_with_it(self):
        p, panel_id, pid, _ = self.orphaned_and_stopped("survival-late")
        p2 = ProbeProgram("panels-survival-late-next", home=p.home)
        self.programs.append(p2)
        p2.start()
        p2.wait_main_page()
        page2 = pages_test.Page(p2)
        popped = "document.getElementById(%s).classList.contains('popped')" % json.dumps(panel_id)
        # The panel is asked while it is stopped and answers long after the question's first second.
        time.sleep(pt.scaled(2.5))
        self.assertFalse(page2.js(popped), "a stopped panel cannot have answered")
        os.kill(pid, signal.SIGCONT)
        page2.wait_js("the new main page to list the late panel as popped out (shown once)", popped, 20)
        self.assertEqual(p2.stop(), 0, p2.output())
        self.assert_all_gone([pid], "with the main process that took it over")

    def test_sigterm_while_the_next_start_asks_the_panels_ends_it_in_order(self):
        # The moments a start is surely still in its start-up: its command socket (before its window) and its
        # peer socket (the panels are being asked).
        for moment in ("command socket", "peer socket"):
            with self.subTest(moment):
                p, _, pid, _ = self.orphaned_and_stopped("survival-term-" + moment.split()[0])
                # The killed process's own is removed, so that the one found is the new start's (a new socket
                # may well get the old one's inode number).
                ipc = p.path("ipc.sock")
                if os.path.exists(ipc):
                    os.remove(ipc)
                p2 = ProbeProgram("panels-survival-term-next", home=p.home)
                self.programs.append(p2)
                p2.start()
                if moment == "command socket":
                    made = lambda: os.path.exists(ipc)
                else:
                    made = lambda: os.path.exists(p2.path("win-%d.sock" % p2.proc.pid))
                deadline = time.monotonic() + pt.scaled(30)
                while not made() and p2.proc.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.0005)
                self.assertIsNone(p2.proc.poll(), p2.output())
                p2.proc.send_signal(signal.SIGTERM)
                self.assertEqual(p2.wait(), 0, "an orderly end, not the signal's: " + p2.output())
                resume(pid)
                end_if_running(pid)

    def test_an_editor_opened_from_a_panel_is_collected_when_it_closes(self):
        p, page = self.start("survival-editor")
        window, pid, _, panel = self.pop_out(p, page, "panel-tracker", "Recorder and player")
        self.addCleanup(end_if_running, pid)
        self.addCleanup(panel.close)
        subprocess.run(["xdotool", "windowmove", "--sync", str(window), "440", "10"], timeout=10)
        panel.click("#ev-timeline")
        editor = int(wait_for("timeline.pid", lambda: p.alive_check() and p.read("timeline.pid"), 20))
        self.addCleanup(end_if_running, editor)
        self.assertEqual(parent_pid(editor), pid, "the panel started the editor")
        probe = PanelPage(p, None, editor)
        probe.wait_js("the editor page", "typeof window.tlCloseWindow === 'function'", 30)
        probe.js("(setTimeout(() => tlCloseWindow(''), 50), 0)")
        probe.close()
        wait_for("the closed editor to be collected by its panel (no zombie left)",
                 lambda: process_state(editor) is None, 20)
        self.assertNotIn(process_state(pid), (None, "Z"), "the panel runs on")
        self.assertEqual(p.stop(), 0, p.output())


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
        press = self.header_spot(page, "panel-spammer")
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


class Snapping(PanelsTest):
    """The release snap in the whole program, as a person stacks panels in a column beside the main window: one
    panel dragged to 60 px right of the main window slides onto its edge; another dropped 5, 25 and 40 px under it
    slides up into contact with both, quiet and with every core busy. Screenshots: panels-snap-<load>-<gap>.png."""

    @staticmethod
    def drag_window(panel, window, selector, corner, near=0):
        """Drags the window by its title until its frame's top-left corner is at `corner` (within `near` px, where
        the drag's own snapping may already pull it), then releases."""
        left, top, _, _ = frame(window)
        title = panel.point(selector)
        grab = (title[0] - left, title[1] - top)

        def arrived():
            at = frame(window)[:2]
            return abs(at[0] - corner[0]) <= near and abs(at[1] - corner[1]) <= near

        def hold():
            try:
                wait_for("the window under the pointer", arrived, 20)
            except AssertionError as e:
                raise AssertionError("%s: its frame is at %s, not within %d px of %s"
                                     % (e, frame(window)[:2], near, corner)) from None
        # The pointer moves once the page has seen the press and made the drag's call; the call may be handled
        # after the first moves, and the window is still held at the press.
        panel.js("(function () { if (!window.__bwcDragCounted) { const f = window.beginWindowDrag;"
                 " window.__bwcDragCounted = true; window.dragsCalled = 0; window.beginWindowDrag = (a) =>"
                 " { window.dragsCalled += 1; return f(a); }; } return 1; })()")
        before = panel.js("window.dragsCalled")
        Lifecycle.drag(title, (corner[0] + grab[0], corner[1] + grab[1]), hold=hold,
                       taken=lambda: panel.wait_js("the drag's call made", "window.dragsCalled > %d" % before))

    def stack(self, load):
        p, page = self.start("snap-" + load)
        main = p.main_window()
        ml, mt, mr, mb = frame(main)
        upper, upper_pid, _, up = self.pop_out(p, page, "panel-keyspam", "Key spammer")
        self.addCleanup(end_if_running, upper_pid)
        self.drag_window(up, upper, "#panel-keyspam .panel-title", (mr + 60, 30))
        wait_for("the upper panel slid onto the main window's edge", lambda: frame(upper)[:2] == (mr, 30), 20)
        lower, lower_pid, _, low = self.pop_out(p, page, "panel-flick", "Quick controls")
        self.addCleanup(end_if_running, lower_pid)
        for gap in (5, 25, 40):
            with self.subTest(load=load, gap=gap):
                ul, ut, ur, ub = frame(upper)
                # Far under the upper panel first, where it slides onto the main window's edge alone; the next drag
                # starts once it is still.
                self.drag_window(low, lower, "#panel-flick .panel-title", (mr + 60, ub + 200))
                wait_for("the lower panel away, on the main window's edge", lambda: frame(lower)[:2] == (mr, ub + 200),
                         20)
                self.drag_window(low, lower, "#panel-flick .panel-title", (ul, ub + gap), near=8)
                try:
                    wait_for("the lower panel in contact under the upper one",
                             lambda: frame(lower)[:2] == (ul, ub), 20)
                except AssertionError as e:
                    raise AssertionError("%s: its frame is at %s, not %s" % (e, frame(lower)[:2], (ul, ub))) from None
                finally:
                    shot_screen(p.case, "%s-%d" % (load, gap))
                self.assertEqual(frame(upper)[:2], (ul, ut), "the upper panel stays")
        low.close()
        up.close()
        self.assertEqual(p.stop(), 0, p.output())

    def test_a_panel_dropped_under_another_in_a_column_meets_it(self):
        self.stack("quiet")
        with BusyCores():
            self.stack("loaded")


class PanelThemes(PanelsTest):
    """Themes across windows: a panel opens in the main window's custom theme, plain or skinned, and a theme
    chosen in the main window, in a panel or handed over by a second start reaches every window. Screenshots:
    panels-theme-*.png."""

    def start_with_themes(self, case, current):
        import themes_pages_test as tt
        p = ProbeProgram("panels-" + case)
        os.makedirs(os.path.join(p.data, "themes"), mode=0o700, exist_ok=True)
        for key, text in (("Plain Custom", tt.plain_theme("Plain Custom", accent="#30c080")),
                          ("Ocean Skin", tt.skinned_theme("Ocean Skin")),
                          ("Sand", tt.plain_theme("Sand", accent="#d08030"))):
            with open(os.path.join(p.data, "themes", key + ".bwctheme"), "w") as f:
                f.write(text)
        with open(os.path.join(p.data, "theme.txt"), "w") as f:
            f.write(current)
        self.programs.append(p)
        p.start()
        p.wait_main_page()
        page = pages_test.Page(p)
        page.wait_js("the main page's bindings", "typeof window.popOutPanel === 'function'")
        page.wait_js("the main page in " + current, "window.currentThemeKey === %s" % json.dumps(current), 30)
        return p, page

    @staticmethod
    def follows(page, key, what):
        """Waits until the page shows the key; the seconds it took."""
        t = time.monotonic()
        page.wait_js(what, "window.currentThemeKey === %s && document.getElementById('theme-select').value === %s"
                     % (json.dumps(key), json.dumps(key)), 20)
        return time.monotonic() - t

    def test_a_panel_opens_in_the_custom_theme(self):
        p, page = self.start_with_themes("theme-start", "Plain Custom")
        window, pid, _, panel = self.pop_out(p, page, "panel-ui", "Settings")
        # The start-up script asked for the key before the page had its list; the list's arrival applies it.
        self.follows(panel, "Plain Custom", "the panel in the plain custom theme")
        self.assertEqual(panel.js("document.documentElement.style.getPropertyValue('--accent')"), "#30c080")
        shot_window(p.case, "plain-custom", window)
        panel.click("#panel-ui .popout")
        panel.close()
        self.assert_ended_and_restored(p, page, "panel-ui", pid)

        page.choose("#theme-select", "Ocean Skin")
        wait_for("theme.txt naming the skinned theme", lambda: p.read("theme.txt") == "Ocean Skin")
        window, pid, _, panel = self.pop_out(p, page, "panel-spammer", "Auto clicker")
        self.follows(panel, "Ocean Skin", "the panel in the skinned theme")
        panel.wait_js("the panel wearing the skin", "document.body.classList.contains('skinned')", 30)
        self.assertIn("data:image/png;base64,",
                      panel.js("getComputedStyle(document.querySelector('#s-start')).borderImageSource"))
        shot_window(p.case, "skinned", window)
        panel.close()
        self.assertEqual(p.stop(), 0, p.output())

    def test_every_window_follows_the_shared_theme(self):
        p, page = self.start_with_themes("theme-follow", "brindlewoxcast")
        mx, _, mw, _ = pt.geometry(p.main_window())
        took = {}
        # Two panels without the theme menu; popped out panels move off the main window, where they would catch
        # the clicks meant for the main page.
        w2, pid2, _, b = self.pop_out(p, page, "panel-spammer", "Auto clicker")
        subprocess.run(["xdotool", "windowmove", "--sync", str(w2), str(mx + mw + 40), "20"], timeout=10)
        w3, pid3, _, c = self.pop_out(p, page, "panel-keyspam", "Key spammer")
        subprocess.run(["xdotool", "windowmove", "--sync", str(w3), str(mx + mw + 40), "300"], timeout=10)

        # Chosen in the main window: both panels follow.
        page.choose("#theme-select", "Plain Custom")
        took["main to panel 2"] = self.follows(b, "Plain Custom", "panel 2 following the main window")
        took["main to panel 3"] = self.follows(c, "Plain Custom", "panel 3 following the main window")

        # The settings panel with the menu popped out as well; chosen there, every other window follows.
        w1, pid1, _, a = self.pop_out(p, page, "panel-ui", "Settings")
        self.follows(a, "Plain Custom", "panel 1 opening in the current theme")

        # Chosen in a panel: the main window and the other panel follow, and theme.txt says so.
        a.choose("#theme-select", "Ocean Skin")
        took["panel 1 to main"] = self.follows(page, "Ocean Skin", "the main window following panel 1")
        took["panel 1 to panel 2"] = self.follows(b, "Ocean Skin", "panel 2 following panel 1")
        wait_for("theme.txt naming the panel's choice", lambda: p.read("theme.txt") == "Ocean Skin")
        took["panel 1 to panel 3"] = self.follows(c, "Ocean Skin", "panel 3 following panel 1")
        for pg in (page, a, b, c):
            pg.wait_js("the skin on every window", "document.body.classList.contains('skinned')", 30)
        shot_screen(p.case, "all-skinned")

        # Handed over by a second start: installed, current, and every window follows.
        src = os.path.join(p.home, "Handed.bwctheme")
        import themes_pages_test as tt
        with open(src, "w") as f:
            f.write(tt.plain_theme("Handed", accent="#c03080"))
        second = self.program("theme-second", home=p.home, control=False, args=[src])
        code, out = second.run(timeout=30)
        self.assertEqual(code, 0, out)
        took["hand-over to main"] = self.follows(page, "Handed", "the main window taking the handed theme")
        took["hand-over to panel 1"] = self.follows(a, "Handed", "panel 1 taking the handed theme")
        took["hand-over to panel 2"] = self.follows(b, "Handed", "panel 2 taking the handed theme")
        took["hand-over to panel 3"] = self.follows(c, "Handed", "panel 3 taking the handed theme")
        for pg in (a, b, c):
            pg.wait_js("the skin gone", "!document.body.classList.contains('skinned')", 20)
        shot_screen(p.case, "all-handed")
        sys.stderr.write("theme followed after (s, from the wait's start): " +
              ", ".join("%s %.2f" % (k, v) for k, v in took.items()) + "\n")
        for pid in (pid1, pid2, pid3):
            self.assertNotIn(process_state(pid), (None, "Z"))
        for pg in (a, b, c):
            pg.close()
        self.assertEqual(p.stop(), 0, p.output())


def running_processes():
    """{pid: (parent pid, command name)} of every process that has not ended, read through /proc."""
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % entry).read()
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        if fields[0] != "Z":
            out[int(entry)] = (int(fields[1]), stat[stat.index("(") + 1:stat.rindex(")")])
    return out


def child_processes(parent):
    """{pid: panel argument} of the running (not ended) panel processes that `parent` started."""
    out = {}
    for pid, (ppid, _) in running_processes().items():
        if ppid != parent:
            continue
        try:
            args = open("/proc/%d/cmdline" % pid, "rb").read().decode("utf-8", "replace").split("\0")
        except OSError:
            continue
        if len(args) >= 3 and args[1] == "--child":
            out[pid] = args[2]
    return out


def spares(parent):
    return [pid for pid, arg in child_processes(parent).items() if arg.endswith("|spare")]


def listening_spares(p):
    """The program's spares whose peer socket is there: a press would reach them, loaded or not."""
    return [pid for pid in spares(p.proc.pid) if os.path.exists(os.path.join(p.data, "win-%d.sock" % pid))]


def thread_names(pid):
    """The names of the threads of pid ([] once it is gone)."""
    names = []
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return names
    for tid in tids:
        try:
            names.append(open("/proc/%d/task/%s/comm" % (pid, tid)).read().strip())
        except OSError:
            continue
    return names


def descendants(root):
    """{pid: command name} of every running process below `root`."""
    table = running_processes()
    out, todo = {}, [root]
    while todo:
        parent = todo.pop()
        for pid, (ppid, comm) in table.items():
            if ppid == parent and pid not in out:
                out[pid] = comm
                todo.append(pid)
    return out


class TearOff(PanelsTest):
    """The tear-off as a person sees it: once the pointer comes onto a panel header of the main page, the main
    window makes one hidden spare panel process ready, hands it the panel at the press, and the window shows after
    the hold with the panel already drawn. The spare is no panel: the main page never hears of it, and it never
    outlives the main process. A program that is never asked for a tear-off holds no spare."""

    def test_until_the_pointer_comes_onto_a_header_only_the_main_windows_processes_run(self):
        move_pointer(screen_width() - 1, screen_height() - 1)  # off every window
        p, page = self.start("tearoff-none")
        main = p.main_window()
        subprocess.run(["xdotool", "windowmove", "--sync", str(main), "0", "40"], timeout=10)
        # Past the time the program used to start its spare by itself (2 s after the page's first poll), the page
        # still polling: only the main process and its WebKit web and network processes run.
        # (Nothing to wait for: what is asserted is that nothing comes.)
        until = time.monotonic() + 4
        while time.monotonic() < until:
            p.alive_check()
            time.sleep(0.1)
        running = descendants(p.proc.pid)
        self.assertTrue(running and all(c in ("WebKitWebProces", "WebKitNetworkPr") for c in running.values()),
                        running)
        # Nor does WebKit's system memory monitor, which wakes every few seconds in every window's process.
        self.assertEqual([pid for pid in [p.proc.pid] + list(running) if "PressureMonitor" in thread_names(pid)], [])
        # Over a panel's body nothing changes; on its header a tear-off may come, and the spare is made ready.
        body = page.js("(function () { const r = document.querySelector('#panel-spammer .panel-body')"
                       ".getBoundingClientRect(); return [Math.round(r.left + 20), Math.round(r.top + 20)]; })()")
        ox, oy = page.origin()
        move_pointer(ox + body[0], oy + body[1])
        self.assertEqual(spares(p.proc.pid), [])
        move_pointer(*self.header_spot(page, "panel-spammer"))
        spare = self.ready_spare(p)
        self.assertEqual(sorted(child_processes(p.proc.pid)), [spare], "one spare, however long the pointer stays")
        self.assertEqual(find_windows(panel_title("Panel")), [], "the spare shows no window")
        self.assertEqual(p.status()["restore"], [])
        self.assertEqual(p.stop(), 0, p.output())
        wait_for("the spare to end with the main process", lambda: process_state(spare) in (None, "Z"), 20)

    def ready_spare(self, p, handed=()):
        """The spare's pid once its waiting page has loaded (read through its own probe socket). A handed spare
        keeps its command line: those in `handed` are panels now."""
        pid = wait_for("a spare panel process", lambda: p.alive_check() and (
            [x for x in spares(p.proc.pid) if x not in handed] or [None])[0], 60)
        probe = PanelPage(p, None, pid)
        try:
            probe.wait_js("the spare's page loaded, in panel-window mode, showing no panel",
                          "document.readyState === 'complete' && document.body.classList.contains('panel-host') && "
                          "%s.length === 0" % VISIBLE_PANELS, 30)
        finally:
            probe.close()  # the probe serves one connection at a time
        return pid

    def test_torn_off_window_shows_its_panel_drawn(self):
        p, page = self.start("tearoff")
        main = p.main_window()
        subprocess.run(["xdotool", "windowmove", "--sync", str(main), "260", "40"], timeout=10)
        press = self.header_spot(page, "panel-spammer")
        move_pointer(*press)
        spare = self.ready_spare(p)
        self.assertEqual(pt.geometry(main)[2:] != (0, 0), True)
        self.assertEqual(find_windows(panel_title("Panel")), [], "the spare shows no window")
        self.assertEqual(p.status()["restore"], [])
        title = panel_title("Auto clicker")
        subprocess.run(["xdotool", "mousedown", "1"], check=True, timeout=10)
        try:
            window = wait_for("the torn-off window", lambda: p.alive_check() and find_windows(title), 20, 0.005)[0]
            # What the screen shows the moment the window is there: the panel, not an empty rectangle.
            first = window_pixels(window)
            shot_window(p.case, "shown", window)
            self.assertFalse(blank(first), "the torn-off window showed blank")
            self.assertEqual(window_pid(window), spare, "the spare took the panel")
            panel = PanelPage(p, window, spare)
            self.addCleanup(panel.close)
            self.assertEqual(panel.js(VISIBLE_PANELS), ["panel-spammer"])
            gx, gy, _, _ = pt.geometry(window)
            self.assertTrue(gx <= press[0] < gx + 450 and gy <= press[1], (press, pt.geometry(window)))
            page.wait_js("the main page to mark panel-spammer popped",
                         "document.getElementById('panel-spammer').classList.contains('popped')", 20)
            # Off the main window before the release: dropped on it, the panel would go back.
            ml, _, mw, _ = pt.geometry(main)
            for i in range(1, 9):
                subprocess.run(["xdotool", "mousemove", str(press[0] + (ml + mw + 300 - press[0]) * i // 8),
                                str(press[1] + 200 * i // 8)], check=True, timeout=10)
                time.sleep(0.03)
            wait_for("the panel following the pointer off the main window",
                     lambda: pt.geometry(window)[0] > ml + mw, 20)
        finally:
            subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=10)
        # A new spare is made ready for the next tear-off; it is no panel of the main page.
        again = self.ready_spare(p, handed=[spare])
        self.assertEqual(sorted(child_processes(p.proc.pid)), sorted([spare, again]))
        self.assertNotIn(process_state(spare), (None, "Z"))
        self.assertEqual(p.stop(), 0, p.output())
        for pid in (spare, again):
            wait_for("process %d to end with the main process" % pid, lambda: process_state(pid) in (None, "Z"), 20)

    def test_tear_offs_in_a_row_pressed_while_the_spare_loads_show_the_first_ready(self):
        """Each press is made as soon as the spare listens: a spare that answers the hand-over, its page loading
        (the first, surely) or loaded, shows the window alone, since a process started at the press would only be
        behind it; only one too busy to answer in time is raced by a process of the press's own, and then the
        first of the two ready shows the window and the other ends unseen. The next spare starts only once the
        window has shown, so the page the person waits for loads alone."""
        p, page = self.start("tearoff-row")
        main = p.main_window()
        subprocess.run(["xdotool", "windowmove", "--sync", str(main), "260", "40"], timeout=10)
        title = panel_title("Auto clicker")
        handed = []
        for i in range(3):
            press = self.header_spot(page, "panel-spammer")
            move_pointer(*press)
            spare = wait_for("a spare listening", lambda: p.alive_check() and (
                [x for x in listening_spares(p) if x not in handed] or [None])[0], 60, 0.001)
            handed.append(spare)
            before = set(child_processes(p.proc.pid))
            started_early, rivals = set(), set()

            def shown():
                # The processes first, then the window: a spare seen while no window shows started before it.
                children = child_processes(p.proc.pid)
                new_spares = {x for x, arg in children.items() if arg.endswith("|spare") and x not in handed}
                rivals.update(x for x, arg in children.items() if not arg.endswith("|spare") and x not in before)
                windows = p.alive_check() and viewable_windows(title)
                if new_spares and not windows:
                    started_early.update(new_spares)
                return windows

            pressed = time.monotonic()
            press_button(True)
            try:
                window = wait_for("the torn-off window", shown, 30, 0.002)[0]
                showed_after = time.monotonic() - pressed
                first = window_pixels(window)
                winner = window_pid(window)
                # A racer shows undrawn only once waiting has run out: the main window's answer to its claim (1 s)
                # or, while its rival may still draw, the race's bound (3 s), so that a press whose two pages are
                # both slow on a busy machine still shows its window.
                if blank(first):
                    self.assertGreaterEqual(showed_after, 1.0, "press %d: the torn-off window showed blank %.2f s "
                                            "after the press (shown by %s, spare %d, racing %s)" %
                                            (i, showed_after, winner, spare, sorted(rivals)))
                self.assertEqual(started_early, set(), "press %d: the next spare started before the window showed" % i)
                # Whether the spare answered in time is the machine's doing; the race decision itself is pinned in
                # panels_host_tests.
                self.assertLessEqual(len(rivals), 1, "press %d: more than one process raced the spare" % i)
                self.assertIn(winner, {spare} | rivals, "press %d: shown by a process nobody raced" % i)
                for loser in ({spare} | rivals) - {winner}:
                    wait_for("press %d: the racer that lost to end" % i, lambda: process_state(loser) in (None, "Z"),
                             20)
                self.assertEqual(len(viewable_windows(title)), 1, "press %d: one window" % i)
            finally:
                press_button(False)
            # Released where it was pressed, over the main window: the panel goes back there.
            self.assert_ended_and_restored(p, page, "panel-spammer", winner)
            wait_for("press %d: no process left but spares" % i, lambda: [
                x for x in child_processes(p.proc.pid) if x not in spares(p.proc.pid)] == [], 20)
        self.assertEqual(p.stop(), 0, p.output())

    def test_a_click_on_a_header_shows_nothing_and_a_spare_is_made_again(self):
        p, page = self.start("tearoff-click")
        press = self.header_spot(page, "panel-spammer")
        move_pointer(*press)
        spare = self.ready_spare(p)
        subprocess.run(["xdotool", "mousedown", "1"], check=True, timeout=10)
        time.sleep(0.1)
        subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=10)
        wait_for("the handed spare to end unseen", lambda: process_state(spare) in (None, "Z"), 20)
        self.assertEqual(find_windows(panel_title("Auto clicker")), [])
        again = self.ready_spare(p, handed=[spare])
        self.assertEqual(p.status()["restore"], [])
        self.assertEqual(p.stop(), 0, p.output())

    def test_the_spare_ends_when_the_main_process_is_killed(self):
        p, page = self.start("tearoff-kill")
        move_pointer(*self.header_spot(page, "panel-keyspam"))
        spare = self.ready_spare(p)
        window, shown, _, panel = self.pop_out(p, page, "panel-keyspam", "Key spammer")
        panel.close()
        p.proc.kill()
        p.proc.wait()
        # Nothing would ever end a hidden process whose main process is gone; a shown panel stays, as ever.
        wait_for("the spare to end with its main process", lambda: process_state(spare) in (None, "Z"), 20)
        self.assertNotIn(process_state(shown), (None, "Z"))
        os.kill(shown, signal.SIGTERM)
        del window


# session.dat: the settings line (36 fields, the defaults but for the clicker's 253 ms) and three pointer moves
# in the current profile.
SYNC_SESSION = ("SETTINGS:0,0,0,253,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,100,1,10,120,32,32,0,0,0,121\n"
                "CURRENT:0\nPROFILE:Default Tracking Profile\n"
                "0,0.100,10,20,0,0,0,0\n0,0.200,30,40,0,0,0,0\n0,0.300,50,60,0,0,0,0\n")


class Sync(PanelsTest):
    """A change made in one window reaches every other one when it is made, not at a poll, and no window sends
    back a value its user did not change in it. Every page's own poll is stopped first, so that only the window
    side's word can make a page look again. The times printed are for the note; none is asserted."""

    def setup_two_panels(self, case):
        p, page, opened = self.setup_panels(case, SYNC_SESSION, [("panel-spammer", "Auto clicker"),
                                                                 ("panel-tracker", "Recorder and player")])
        panels = [panel for _, panel in opened]
        for panel in panels:
            panel.wait_js("the panel's settings", "window.bwcPage.state.settings !== null && "
                          "window.bwcPage.state.settings.sms === 253")
        self.stop_polls([page] + panels)
        return p, page, panels[0], panels[1]

    @staticmethod
    def reaches(page, what, expr):
        t = time.monotonic()
        page.wait_js(what, expr, 10)
        print("  %s: %.0f ms" % (what, (time.monotonic() - t) * 1000))

    def test_a_change_in_any_window_reaches_every_other(self):
        p, page, clicker, recorder = self.setup_two_panels("sync-every")
        # name, the window the change is made in, the change, the setting it must become in every window's copy
        cases = [("main page", page, lambda: page.type_into("#k-ms", "250"), "ksms === 250"),
                 ("clicker panel", clicker, lambda: clicker.type_into("#s-ms", "444"), "sms === 444"),
                 ("recorder panel", recorder, lambda: recorder.click("#t-loop"), "tloop === true")]
        windows = {"main page": page, "clicker panel": clicker, "recorder panel": recorder}
        for name, _, change, becomes in cases:
            with self.subTest(name):
                change()
                for other, pg in windows.items():
                    if other != name:
                        self.reaches(pg, "from the %s: the %s's copy has %s" % (name, other, becomes),
                                     "window.bwcPage.state.settings.%s" % becomes)
        self.reaches(clicker, "the clicker panel shows 444 ms", "document.getElementById('s-ms').value === '444'")
        # The recorder panel lists the events, and an event retimed by the main process (the main page's edit, or
        # the timeline editor's) shows there too.
        self.reaches(recorder, "the recorder panel's three rows", "document.querySelectorAll('#events-list .ev').length === 3")
        page.js("(window.updateEventTime('1,1.5'), 0)")
        self.reaches(recorder, "the recorder panel shows the new time",
                     "[...document.querySelectorAll('#events-list .ev')].some((r) => r.textContent.includes('1.5'))")
        self.assertEqual(p.stop(), 0, p.output())

    def test_a_panel_that_has_not_seen_a_change_does_not_undo_it(self):
        p, page, clicker, _ = self.setup_two_panels("sync-stale")
        # The clicker panel is slow: it hears of nothing until told again, so it keeps showing 253 ms.
        clicker.js("(window.__told = [window.bwcPage.statusChanged, window.refreshExpertList],"
                   " window.bwcPage.statusChanged = window.refreshExpertList = () => {}, 0)")
        # Clearing the profile in the main page puts the clicker back to its defaults (100 ms).
        page.click_to_confirm("#p-clear", "Clear all events of \u201cDefault Tracking Profile\u201d?")
        wait_for("100 ms shared", lambda: json.loads(p.read("panelsettings.txt") or "{}").get("sms") == 100, 10)
        self.assertEqual(clicker.js("document.getElementById('s-ms').value"), "253", "the panel still shows its copy")
        clicker.choose("#s-type", "1")
        wait_for("the click type from the panel",
                 lambda: json.loads(p.read("panelsettings.txt") or "{}").get("stype") == 1, 10)
        self.assertEqual(json.loads(p.read("panelsettings.txt"))["sms"], 100, "the cleared profile's interval is kept")
        clicker.js("([window.bwcPage.statusChanged, window.refreshExpertList] = window.__told,"
                   " window.bwcPage.statusChanged(), 0)")
        clicker.wait_js("the panel shows 100 ms once it looks", "document.getElementById('s-ms').value === '100'", 10)
        self.assertEqual(p.stop(), 0, p.output())
        self.assertEqual(pages_test.settings_fields(p.read("session.dat"))[3:6], ["100", "0", "1"])

TWO_PROFILES_SESSION = (
    "SETTINGS:0,0,0,253,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,100,1,10,120,32,32,0,0,0,121\n"
    "CURRENT:1\nPROFILE:Default Tracking Profile\n"
    "PROFILE:Alpha\n0,0.100,10,20,0,0,0,0\n0,0.200,11,21,0,0,0,0\n0,0.300,12,22,0,0,0,0\n"
    "PROFILE:Beta\n0,0.100,50,60,0,0,0,0\n0,0.200,51,61,0,0,0,0\n0,0.300,52,62,0,0,0,0\n")
ROWS_SHOWN = ("[...document.querySelectorAll('#events-list .ev')].filter((r) => !r.classList.contains('loading'))"
              ".map((r) => r.querySelector('.d').textContent).join('|')")


def rows_are(descs):
    return "%s === %s" % (ROWS_SHOWN, json.dumps("|".join(descs)))


ALPHA_ROWS = ["Abs Move to X:10 Y:20", "Abs Move to X:11 Y:21", "Abs Move to X:12 Y:22"]
BETA_ROWS = ["Abs Move to X:50 Y:60", "Abs Move to X:51 Y:61", "Abs Move to X:52 Y:62"]


def tree_rss_kib(root):
    """The resident memory of a process and every process below it (its web view's), in KiB."""
    total = 0
    for pid in [root] + list(descendants(root)):
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def choose_in(panel, selector, value):
    """Picks an option in a panel window that may not have the focus: a person's first click there would only
    bring the window forward, so it is brought forward first."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(panel.window)], capture_output=True,
                   timeout=pt.scaled(10))
    panel.wait_focus()
    panel.choose(selector, value)


class RecorderRows(PanelsTest):
    """The Recorder pop-out shows the main process's own list: it asks for the rows in view, is told of every
    change when it is made (every page's poll is stopped, so nothing else can make it look), and an edit in it
    changes the list it showed or nothing."""

    @staticmethod
    def shows_within(page, what, expr, seconds):
        t = time.monotonic()
        page.wait_js(what, expr, seconds)
        print("  %s: %.0f ms" % (what, (time.monotonic() - t) * 1000))

    def test_each_change_shows_in_the_recorder_panel_when_it_is_made(self):
        p, page, [(_, recorder), (_, profiles)] = self.setup_panels(
            "rows-every", TWO_PROFILES_SESSION, [("panel-tracker", "Recorder and player"), ("panel-profile", "Profiles")])
        recorder.wait_js("Alpha's rows in the recorder panel", rows_are(ALPHA_ROWS), 20)
        ctl = page.ctl
        wait_for("the keyboard's grab", lambda: ctl.ask("grabbed 0") == ["yes"])
        self.stop_polls([page, recorder, profiles])

        def record_by_hotkey():
            ctl.press(0, pt.KEY_F8)
            wait_for("the recording to run", lambda: (p.status() or {}).get("state") == "Recording", 20)
            # Read in order from the one keyboard: the key is recorded before the hotkey stops the recording.
            ctl.press(0, pt.KEY_A)
            ctl.press(0, pt.KEY_F8)

        # name, the change, the rows the recorder panel then shows
        cases = [("a profile switched in the Profiles panel", lambda: profiles.choose("#p-select", "2"), BETA_ROWS),
                 ("the profile switched back", lambda: profiles.choose("#p-select", "1"), ALPHA_ROWS),
                 ("a recording stopped by its hotkey", record_by_hotkey,
                  ["Keyboard VK: 65 (DOWN)", "Keyboard VK: 65 (UP)"])]
        for name, change, rows in cases:
            with self.subTest(name):
                change()
                self.shows_within(recorder, "%s: the recorder panel's rows" % name, rows_are(rows), 1)
        self.assertEqual(p.stop(), 0, p.output())

    def test_an_edit_of_a_list_no_longer_held_changes_nothing_and_says_so(self):
        p, page, [(_, recorder), (_, profiles)] = self.setup_panels(
            "rows-stale", TWO_PROFILES_SESSION, [("panel-tracker", "Recorder and player"), ("panel-profile", "Profiles")])
        self.stop_polls([page, recorder, profiles])
        # name, the edit of the selected row in the recorder panel
        cases = [("delete", lambda: recorder.click("#ev-del")),
                 ("set time", lambda: (recorder.type_into("#ev-time", "7.5", then=None), recorder.click("#ev-apply")))]
        for name, edit in cases:
            with self.subTest(name):
                choose_in(profiles, "#p-select", "2")
                recorder.wait_js("Beta's rows", rows_are(BETA_ROWS), 10)
                # The recorder panel is slow: it hears of nothing more, and keeps showing Beta's rows.
                recorder.js("(window.__told = [window.bwcPage.statusChanged, window.refreshExpertList],"
                            " window.bwcPage.statusChanged = window.refreshExpertList = () => {}, 0)")
                choose_in(profiles, "#p-select", "1")
                page.wait_js("the main page shows Alpha's rows", rows_are(ALPHA_ROWS), 10)
                self.assertEqual(recorder.js(ROWS_SHOWN), "|".join(BETA_ROWS), "the panel still shows Beta's rows")
                recorder.click("#events-list .ev[data-index='1']")
                recorder.wait_js("row 2 selected", "document.getElementById('ev-sel').textContent === 'Event #2'")
                recorder.js("(document.getElementById('ev-note').textContent = '', 0)")
                edit()
                recorder.wait_js("the panel says the list changed",
                                 "document.getElementById('ev-note').textContent.includes('changed in another window')", 10)
                recorder.wait_js("the panel shows the list as it is", rows_are(ALPHA_ROWS), 10)
                shot_window("panels-rows-stale", name.replace(" ", "-"), recorder.window)
                recorder.js("([window.bwcPage.statusChanged, window.refreshExpertList] = window.__told, 0)")
        self.assertEqual(p.stop(), 0, p.output())
        session = p.read("session.dat")
        for line in ["0,0.2,11,21,0,0,0,0", "0,0.2,51,61,0,0,0,0"]:
            self.assertIn("\n" + line + "\n", session, "no event that was not shown was changed")
        self.assertNotIn("7.5", session)

    def test_a_million_events_show_at_once_and_cost_no_more_than_another_panel(self):
        n = 1000000
        lines = ["SETTINGS:0,0,0,253,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,100,1,10,120,32,32,0,0,0,121",
                 "CURRENT:0", "PROFILE:Default Tracking Profile"]
        lines += ["0,%d.%03d,%d,%d,0,0,0,0" % (i // 1000, i % 1000, i % 1920, i % 1080) for i in range(n)]
        p, page, [(clicker_pid, clicker)] = self.setup_panels("rows-million", "\n".join(lines) + "\n",
                                                              [("panel-spammer", "Auto clicker")])
        t = time.monotonic()
        _, recorder_pid, _, recorder = self.pop_out(p, page, "panel-tracker", "Recorder and player")
        self.addCleanup(end_if_running, recorder_pid)
        self.addCleanup(recorder.close)
        shown = time.monotonic()
        recorder.wait_js("the first rows of a million", "window.bwcPage && %s.startsWith('Abs Move to X:0 Y:0|')"
                         % ROWS_SHOWN, 2)
        print("  a million events: rows shown %.0f ms after the panel's page, %.0f ms after the press"
              % ((time.monotonic() - shown) * 1000, (time.monotonic() - t) * 1000))
        self.stop_polls([page, recorder, clicker])
        recorder.click("#events-list .ev[data-index='1']")
        recorder.wait_js("row 2 selected", "document.getElementById('ev-sel').textContent === 'Event #2'")
        for k in range(4):
            recorder.type_into("#ev-time", "%d.25" % (5 + k), then=None)
            recorder.click("#ev-apply")
            t = time.monotonic()
            recorder.wait_js("the retimed row", "document.querySelector('#events-list .ev[data-index=\"1\"] .t')"
                             ".textContent === '%d.250 s'" % (5 + k), 10)
            print("  retime %d shown after %.0f ms" % (k + 1, (time.monotonic() - t) * 1000))
        # The page answers: a script runs at once.
        t = time.monotonic()
        recorder.js("1")
        print("  the page answered after %.0f ms" % ((time.monotonic() - t) * 1000))
        recorder_kib, clicker_kib = tree_rss_kib(recorder_pid), tree_rss_kib(clicker_pid)
        print("  memory: recorder panel %.0f MiB, clicker panel %.0f MiB" % (recorder_kib / 1024, clicker_kib / 1024))
        self.assertLess(recorder_kib - clicker_kib, 50 * 1024, "the recorder panel holds no copy of the list")
        self.assertEqual(p.stop(), 0, p.output())


def session_of(profiles, current):
    """A session.dat text with the (name, [(x, y)...]) profiles, each event a move to (x, y) 0.1 s after the last."""
    lines = ["SETTINGS:0,0,0,253,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,100,1,10,120,32,32,0,0,0,121",
             "CURRENT:%d" % current]
    for name, points in profiles:
        lines.append("PROFILE:" + name)
        lines += ["0,%.3f,%d,%d,0,0,0,0" % (0.1 * (i + 1), x, y) for i, (x, y) in enumerate(points)]
    return "\n".join(lines) + "\n"


def move(x):
    return "Abs Move to X:%d Y:%d" % (x, x)


def events_file(p, field="desc"):
    """The descriptions (or another field) of the current profile's events as macroevents.txt has them."""
    text = p.read("macroevents.txt") or "[]"
    try:
        return [e[field] for e in json.loads(text.splitlines()[0] if text else "[]")]
    except ValueError:
        return None


def dom_click(page, selector):
    """A click on the control as the page's own (a person's click lands the same way), without moving the focus
    between windows: for the moments that must follow each other within a few milliseconds."""
    page.js("(document.querySelector(%s).click(), 0)" % json.dumps(selector))


def select_row(page, i):
    """Selects row i of the event list, scrolled into view, and waits until the page knows its event."""
    page.js("(function () { const l = document.getElementById('events-list'); l.scrollTop = Math.max(0, %d * 20 - 40);"
            " return 0; })()" % i)
    page.wait_js("row %d drawn" % (i + 1), "(function () { const r = document.querySelector("
                 "'#events-list .ev[data-index=\"%d\"]'); return !!r && !r.classList.contains('loading'); })()" % i)
    page.js("(document.querySelector('#events-list .ev[data-index=\"%d\"]').click(), 0)" % i)
    page.wait_js("row %d selected" % (i + 1), "document.getElementById('ev-sel').textContent === 'Event #%d' &&"
                 " !document.getElementById('ev-del').disabled" % (i + 1))


def selected_desc(page):
    return page.js("(function () { const r = document.querySelector('#events-list .ev[aria-selected=\"true\"]');"
                   " return r ? r.querySelector('.d').textContent : ''; })()")


NOTE_SHOWN = "[...document.querySelectorAll('.toast')].map((t) => t.textContent).join('|')"


class NamedItems(PanelsTest):
    """Every edit names its item, in the real windows with real window processes: an armed Delete or Clear names the
    profile it asks about and acts on that profile or on none, however soon after another window chose another
    profile it is answered; a selected row follows its event when another window deletes a row before it, so the
    next Delete removes that event or nothing (never its neighbour). The moments that must follow each other within
    milliseconds are DOM clicks, which keep the focus where it is (a switch that comes from another window's import
    or a second start takes no focus either)."""

    PROFILES_SESSION = session_of([("Default Tracking Profile", []), ("Alpha", [(10, 10), (11, 11), (12, 12)]),
                                   ("Beta", [(50, 50), (51, 51), (52, 52)])], 1)

    def test_an_armed_question_acts_on_its_profile_or_on_none(self):
        p, page, [(_, profiles)] = self.setup_panels("named-armed", self.PROFILES_SESSION,
                                                     [("panel-profile", "Profiles")])
        # On the screen whole, above the main window, for the screenshots.
        subprocess.run(["xdotool", "windowmove", "--sync", str(profiles.window), "20", "20"], timeout=pt.scaled(10))
        names = ["Default Tracking Profile", "Alpha", "Beta"]
        # name, the window whose question is answered, the other window (which chooses Beta), the button, its
        # question about a profile, the time between the choice and the answer
        cases = [("delete in the pop-out, 5 ms after the main page chose", profiles, page, "#p-delete",
                  "Really delete \u201c%s\u201d?", 0.005),
                 ("delete in the pop-out, 50 ms after the main page chose", profiles, page, "#p-delete",
                  "Really delete \u201c%s\u201d?", 0.05),
                 ("clear in the pop-out, 5 ms after the main page chose", profiles, page, "#p-clear",
                  "Clear all events of \u201c%s\u201d?", 0.005),
                 ("delete in the main page, 5 ms after the pop-out chose", page, profiles, "#p-delete",
                  "Really delete \u201c%s\u201d?", 0.005),
                 ("clear in the main page, 50 ms after the pop-out chose", page, profiles, "#p-clear",
                  "Clear all events of \u201c%s\u201d?", 0.05)]
        for n, (name, asker, other, button, question, gap) in enumerate(cases):
            with self.subTest(name):
                for pg in (page, profiles):
                    pg.wait_js("Alpha current", "document.getElementById('top-profile').textContent === 'Alpha'", 10)
                asker.js("(document.querySelectorAll('.toast').forEach((t) => t.remove()), 0)")
                dom_click(asker, button)
                asker.wait_text(button, lambda t: t == question % "Alpha", "the question names Alpha")
                # Held until answered: the 4 s withdrawal is the page tests' to check.
                asker.js("(clearTimeout(document.querySelector(%s)._timer), 0)" % json.dumps(button))
                if n == 0:
                    shot_window("panels-named-armed", "delete-asks-about-alpha", profiles.window)
                    shot_screen("panels-named-armed", "screen-delete-asks-about-alpha")
                other.js("(function () { const s = document.getElementById('p-select'); s.value = '2';"
                         " s.dispatchEvent(new Event('change')); return 0; })()")
                time.sleep(gap)  # the scenario's own gap, not a wait for a state
                dom_click(asker, button)
                self.status_is(p, "Beta current", lambda s: s["profiles"]["current"] == 2)
                # Either the question was taken back before the press (which then asked about Beta), or the press
                # named Alpha and was refused with a note naming Beta.
                def outcome():
                    if asker.text(button) == question % "Beta":
                        return "asked again"
                    if "\u201cBeta\u201d" in asker.js(NOTE_SHOWN):
                        return "refused"
                    s = p.status()
                    return "acted on Beta" if s and (s["profiles"]["names"] != names or s["count"] != 3) else None
                outcome = wait_for("the question about Beta, the note, or a change", outcome, 10)
                print("  %s: %s" % (name, outcome))
                self.assertNotEqual(outcome, "acted on Beta")
                if n == 0 and outcome == "refused":
                    shot_window("panels-named-armed", "refused-note", profiles.window)
                status = p.status()
                self.assertEqual(status["profiles"]["names"], names, "no profile was deleted")
                self.assertEqual(status["count"], 3, "Beta's events are all there")
                # Back to Alpha for the next case; a question asked again about Beta goes with it.
                other.js("(function () { const s = document.getElementById('p-select'); s.value = '1';"
                         " s.dispatchEvent(new Event('change')); return 0; })()")
                self.status_is(p, "Alpha current again", lambda s: s["profiles"]["current"] == 1 and s["count"] == 3)
                asker.wait_text(button, lambda t: "\u201c" not in t, "no question left")
        self.assertEqual(p.stop(), 0, p.output())
        session = p.read("session.dat")
        for x in (10, 11, 12, 50, 51, 52):
            self.assertIn(",%d,%d,0,0,0,0\n" % (x, x), session, "an event of Alpha or Beta was lost")

    @staticmethod
    def answer_of(pg, binding, *args):
        """What the page's binding answers (its promise's value; "" for none), called in that page."""
        pg.js("(window.__answer = undefined, window[%s](...%s).then((a) => { window.__answer = a || ''; }), 0)"
              % (json.dumps(binding), json.dumps(list(args))))
        pg.wait_js("the answer of " + binding, "window.__answer !== undefined", 20)
        return pg.js("window.__answer")

    def test_record_continue_and_play_from_the_pop_out_start_on_the_profile_shown_or_say_why(self):
        p, page, [(_, recorder)] = self.setup_panels("named-start", self.PROFILES_SESSION,
                                                     [("panel-tracker", "Recorder and player")])
        self.status_is(p, "Alpha current", lambda s: s["profiles"]["current"] == 1)
        alpha = p.status()["profiles"]["currentId"]
        page.js("(function () { const s = document.getElementById('p-select'); s.value = '2';"
                " s.dispatchEvent(new Event('change')); return 0; })()")
        self.status_is(p, "Beta current", lambda s: s["profiles"]["current"] == 2)
        beta = p.status()["profiles"]["currentId"]
        for binding in ("startRecording", "continueRecording", "startPlayback"):
            with self.subTest(binding):
                note = self.answer_of(recorder, binding, alpha)
                self.assertIn("the current profile is now \u201cBeta\u201d", note)
                self.assertEqual(p.status()["state"], "Idle", "nothing started")
        # Shown the current one, the start is made.
        self.assertEqual(self.answer_of(recorder, "startRecording", beta), "")
        self.status_is(p, "recording", lambda s: s["state"] == "Recording")
        self.assertEqual(self.answer_of(recorder, "stopRecording"), "")
        self.status_is(p, "stopped", lambda s: s["state"] == "Idle")
        self.assertEqual(p.stop(), 0, p.output())
        session = p.read("session.dat")
        for x in (10, 11, 12):
            self.assertIn(",%d,%d,0,0,0,0\n" % (x, x), session, "an event of Alpha was lost")

    def test_an_export_from_the_pop_out_is_told_there(self):
        p, page, [(_, profiles)] = self.setup_panels("named-export", self.PROFILES_SESSION,
                                                     [("panel-profile", "Profiles")], env={"GTK_USE_PORTAL": "0"})
        self.status_is(p, "Alpha current", lambda s: s["profiles"]["current"] == 1)
        alpha = p.status()["profiles"]["currentId"]
        profiles.wait_js("Alpha shown", "document.getElementById('top-profile').textContent === 'Alpha'", 10)
        out = tempfile.mkdtemp(prefix="export-", dir=pt.WORK)
        gone = os.path.join(out, "Alpha.bwcmacro")
        # Alpha deleted in the main window while the pop-out's chooser is open: nothing is written, and the pop-out
        # that asked says so.
        dom_click(profiles, "#p-export")
        wait_for("the pop-out's save chooser", lambda: (profiles.focus()[0] or "").startswith("GtkFileChooser"), 20)
        self.assertEqual(self.answer_of(page, "deleteProfile", alpha), "")
        self.status_is(p, "Alpha deleted", lambda s: "Alpha" not in s["profiles"]["names"])
        closed = lambda: not (profiles.focus()[0] or "").startswith("GtkFileChooser")  # noqa: E731
        profiles.type_into_chooser(gone, closed, location=False)
        wait_for("the refusal in the pop-out that asked",
                 lambda: "deleted in another window" in profiles.js(NOTE_SHOWN), 20)
        shot_window("panels-named-export", "refused-in-the-pop-out", profiles.window)
        self.assertFalse(os.path.exists(gone), "a file was written for a deleted profile")
        self.assertNotIn("deleted in another window", page.js(NOTE_SHOWN))
        # The profile shown now is written, and the pop-out says nothing.
        written = os.path.join(out, "Beta.bwcmacro")
        profiles.wait_js("Beta shown", "document.getElementById('top-profile').textContent !== 'Alpha'", 10)
        profiles.js("(document.querySelectorAll('.toast').forEach((t) => t.remove()), 0)")
        shown = profiles.js("document.getElementById('top-profile').textContent")
        dom_click(profiles, "#p-export")
        wait_for("the pop-out's save chooser", lambda: (profiles.focus()[0] or "").startswith("GtkFileChooser"), 20)
        profiles.type_into_chooser(written, lambda: os.path.exists(written), location=False)
        wait_for("the file written whole", lambda: open(written).read().endswith("\n"), 10)
        self.assertIn(shown, open(written).read().splitlines()[0])
        self.assertEqual(profiles.js(NOTE_SHOWN), "")
        self.assertEqual(p.stop(), 0, p.output())

    def test_a_selected_row_follows_its_event_when_another_window_deletes_one_before_it(self):
        p, page, [(_, recorder)] = self.setup_panels(
            "named-rows", session_of([("Default Tracking Profile", [(x, x) for x in range(100, 140)])], 0),
            [("panel-tracker", "Recorder and player")])
        # name, the window that deletes first (its row 2), the other (its row 10 selected before), the gap
        cases = [("the main page deletes 5 ms before the pop-out", page, recorder, 0.005),
                 ("the main page deletes 50 ms before the pop-out", page, recorder, 0.05),
                 ("the pop-out deletes 5 ms before the main page", recorder, page, 0.005),
                 ("the pop-out deletes 50 ms before the main page", recorder, page, 0.05)]
        for name, first, second, gap in cases:
            with self.subTest(name):
                before = wait_for("the events file", lambda: events_file(p), 10)
                for pg in (page, recorder):
                    pg.wait_js("the rows of the list as it is", "document.querySelectorAll('#events-list .ev').length"
                               " > 0 && window.bwcPage.state.eventsTotal === %d" % len(before), 10)
                    pg.js("(document.getElementById('ev-note').textContent = '', 0)")
                select_row(second, 10)
                select_row(first, 2)
                chosen, neighbour = selected_desc(second), before[11]
                self.assertEqual(chosen, before[10])
                dom_click(first, "#ev-del")
                time.sleep(gap)  # the scenario's own gap, not a wait for a state
                dom_click(second, "#ev-del")
                def handled():
                    # Both made, or the second refused with its note (its event had moved under it).
                    e = events_file(p)
                    if e is None:
                        return None
                    if len(e) == len(before) - 2:
                        return e
                    refused = second.js("document.getElementById('ev-note').textContent.includes('moved or is gone')")
                    return e if len(e) == len(before) - 1 and refused else None
                after = wait_for("both deletes handled", handled, 10)
                gone = [d for d in before if d not in after]
                print("  %s: deleted %s" % (name, gone))
                self.assertIn(before[2], gone, "the first window's event")
                self.assertNotIn(neighbour, gone, "the neighbour of the chosen event was deleted")
                self.assertLessEqual(set(gone), {before[2], chosen})
        self.assertEqual(p.stop(), 0, p.output())


class Orphaned(PanelsTest):
    """A Recorder pop-out whose main process was killed keeps the rows it showed and says the main window has
    gone, at a Delete and at a scroll; the next start takes it over and it then shows that process's rows at
    once (a list of the same length in the same place, which no status tells apart), which its edits then
    change."""

    def orphan_recorder(self, case, session, rows):
        """The Recorder popped out on `session`, showing the first `rows`; then its main process is killed."""
        p, page, [(pid, recorder)] = self.setup_panels(case, session, [("panel-tracker", "Recorder and player")])
        recorder.wait_js("the first rows", "%s.startsWith(%s)" % (ROWS_SHOWN, json.dumps("|".join(rows))), 10)
        old_main = p.proc.pid
        p.kill()
        wait_for("the panel to lose its parent", lambda: parent_pid(pid) not in (None, old_main), 20)
        # Only the panel is looked at from now on.
        recorder.p = types.SimpleNamespace(alive_check=lambda: True)
        return p, pid, recorder

    def test_a_panel_whose_main_process_ended_keeps_its_rows_and_says_so(self):
        n = 300
        first_rows = [move(x) for x in range(0, 5)]
        p, pid, recorder = self.orphan_recorder("orphan-rows", session_of(
            [("Default Tracking Profile", [(x, x) for x in range(n)])], 0), first_rows)
        gone_note = "document.getElementById('ev-note').textContent.includes('main window has closed')"
        # name, what the person does
        cases = [("delete", lambda: (recorder.click("#events-list .ev[data-index='3']"),
                                     recorder.wait_js("row 4 selected", "!document.getElementById('ev-del').disabled"),
                                     recorder.click("#ev-del"))),
                 ("set time", lambda: (recorder.click("#events-list .ev[data-index='1']"),
                                       recorder.type_into("#ev-time", "7.5", then=None), recorder.click("#ev-apply"))),
                 ("scroll past the rows fetched", lambda: recorder.js(
                     "(document.getElementById('events-list').scrollTop = 150 * 20, 0)"))]
        for name, act in cases:
            with self.subTest(name):
                recorder.js("(document.getElementById('ev-note').textContent = '', 0)")
                act()
                recorder.wait_js("the panel says the main window has gone", gone_note, 10)
                self.assertFalse(recorder.js("!!document.querySelector('#events-list .empty')"), "shown as empty")
                # Rows never fetched say they are not there, instead of loading for an answer that cannot come.
                recorder.wait_js("no row left loading", "!document.querySelector('#events-list .ev.loading')", 10)
                self.assertEqual(recorder.js("window.bwcPage.state.eventsTotal"), n)
        recorder.js("(document.getElementById('events-list').scrollTop = 0, 0)")
        recorder.wait_js("the rows it showed", "%s.startsWith(%s)" % (ROWS_SHOWN, json.dumps("|".join(first_rows))),
                         10)
        subprocess.run(["xdotool", "windowmove", "--sync", str(recorder.window), "20", "20"], timeout=pt.scaled(10))
        shot_window("panels-orphan-rows", "main-gone", recorder.window)
        end_if_running(pid)

    def test_a_clicker_whose_main_process_ended_shows_it_stopped_says_why_and_works_once_taken_over(self):
        p, page, [(pid, clicker)] = self.setup_panels("orphan-clicker", session_of([("Default Tracking Profile", [])], 0),
                                                      [("panel-spammer", "Auto clicker")])
        # Within the screen and clear of the main window (and of the next one, placed where this one was), so
        # that the panel's buttons can be clicked.
        subprocess.run(["xdotool", "windowmove", "--sync", str(p.main_window()), "0", "40"], timeout=pt.scaled(10))
        subprocess.run(["xdotool", "windowmove", "--sync", str(clicker.window), "440", "10"], timeout=pt.scaled(10))
        clicker.click("#s-start")
        self.status_is(p, "the clicker to run", lambda s: s["autoClicking"])
        clicker.wait_text("#s-start", lambda t: t == "Stop", "the panel's Stop button")
        gone = "!document.getElementById('main-gone').classList.contains('hidden')"
        self.assertFalse(clicker.js(gone))
        p.kill()
        clicker.p = types.SimpleNamespace(alive_check=lambda: True)  # only the panel is looked at until the next start
        # Told at once, by the panel's own watch of its main process: nothing the person does is needed.
        clicker.wait_js("the panel to say the main window has closed", gone + " && document.getElementById("
                        "'main-gone').textContent.includes('main window has closed')", 10)
        clicker.wait_text("#s-start", lambda t: t == "Start", "the clicker shown stopped, as it is")
        # A press that cannot reach a main window says so.
        clicker.click("#s-start")
        clicker.wait_js("the press to say it reached nothing",
                        "[...document.querySelectorAll('.toast.error')].some((t) => t.textContent.includes("
                        "'main window has closed'))", 10)
        shot_window("panels-orphan-clicker", "main-gone", clicker.window)
        # The next start takes the panel over: the note goes, and the panel drives the new main process.
        p2 = ProbeProgram("panels-orphan-clicker-next", home=p.home)
        self.programs.append(p2)
        p2.start()
        p2.wait_main_page()
        subprocess.run(["xdotool", "windowmove", "--sync", str(p2.main_window()), "0", "40"], timeout=pt.scaled(10))
        clicker.p = p2
        clicker.wait_js("the note to go once taken over", "!(" + gone + ")", 30)
        clicker.click("#s-start")
        self.status_is(p2, "the clicker to run in the new main process", lambda s: s["autoClicking"])
        clicker.wait_text("#s-start", lambda t: t == "Stop", "the panel's Stop button of the new main process")
        clicker.click("#s-start")
        self.status_is(p2, "the clicker to stop", lambda s: not s["autoClicking"])
        self.assertEqual(p2.stop(), 0, p2.output())

    def test_a_panel_taken_over_shows_the_next_main_process_rows(self):
        p, pid, recorder = self.orphan_recorder("orphan-adopted", TWO_PROFILES_SESSION, ALPHA_ROWS)
        killed = p.status()["profiles"]["currentId"]
        # The next start finds another list of three in the same place: the same status, other events.
        with open(p.path("session.dat"), "w") as f:
            f.write(TWO_PROFILES_SESSION.replace("PROFILE:Alpha\n0,0.100,10,20", "PROFILE:Alpha\n0,0.100,90,20"))
        p2 = ProbeProgram("panels-orphan-adopted-next", home=p.home)
        self.programs.append(p2)
        # As a person starts it again: the status the killed process left stays until the new one writes its own
        # (taking it away would have the panel look at an empty status, and fetch its rows for that).
        p2.start(fresh_status=False)
        wait_for("the new main page's first status poll", lambda: p2.alive_check() and (
            lambda st: st and st["profiles"]["currentId"] != killed)(p2.status()), 30)
        page2 = pages_test.Page(p2)
        page2.wait_js("the new main page to list the recorder as popped out",
                      "document.getElementById('panel-tracker').classList.contains('popped')", 30)
        recorder.p = p2
        recorder.wait_js("the new main process's rows", rows_are(["Abs Move to X:90 Y:20"] + ALPHA_ROWS[1:]), 10)
        # Its edit changes the new main process's list.
        select_row(recorder, 0)
        recorder.type_into("#ev-time", "7.5", then=None)
        recorder.click("#ev-apply")
        wait_for("the retime in the new main process", lambda: (events_file(p2, "time") or [0])[0] == 7.5, 10)
        self.assertEqual(recorder.js("document.getElementById('ev-note').textContent"), "")
        self.assertEqual(p2.stop(), 0, p2.output())
        self.assertIn("\n0,7.5,90,20,0,0,0,0\n", p2.read("session.dat"))


GROUPS = {"popout": PopOut, "lifecycle": Lifecycle, "child": Child, "scenario": Scenario, "snap": Snapping,
          "themes": PanelThemes,
          "tearoff": TearOff, "survival": Survival, "sync": Sync, "rows": RecorderRows, "named": NamedItems,
          "orphan": Orphaned}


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
            return panels_bench.run(PopOut, sys.modules[__name__], ARGS.tests)
        return pt.run_test_class(GROUPS[ARGS.group], ARGS.tests)
    finally:
        shutil.rmtree(pt.WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
