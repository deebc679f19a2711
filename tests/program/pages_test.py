#!/usr/bin/python3
"""The boot page and the main page driven end to end in the real program: the test build (the program with the
in-memory input kernel) copied beside its pages and started inside the private desktop of run_desktop.sh, each
start with fresh HOME and XDG folders (the helpers of program_test.py).

A test works the page as a person does: real clicks and key presses with xdotool on the controls. Where a control
is on the page is read through the test build's page probe (the control-socket commands "eval" and "origin" of
page_probe.cpp); the probe also reads what the page shows as text, and scrolls a control into view. What the
program did is read from outside: status.txt after the page's poll, session.dat after shutdown, appsettings.txt,
macroevents.txt, and the fake inject device for the clicks and keys the tools send.

The boot page's "update" mode cannot occur here: the program asks for it only when it learns a WebKit major
version, and this platform reports 0 ("unknown"), so only "permissions" and "reset" are driven.

Screenshots of each state a person would look at are kept in --shots as pages-<case>-<state>.png.

Usage: pages_test.py --exe <brindlewoxcast-testinput> --shots <folder> <group> [test names]
Groups: boot, clicker, keyspam, tracker, profiles, settings, ownwindow, ownsway (on sway), hotkeys, and idle (not a test: prints the idle CPU of the
main process and its web process over --idle seconds with the main page polling).
"""
import argparse
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_test as pt  # noqa: E402
from program_test import wait_for  # noqa: E402

ARGS = None
EV_KEY = 1
KEY_A, KEY_B, KEY_C, KEY_D = 30, 48, 46, 32
KEY_F2 = 60
KEY_F7 = 65  # the player's default hotkey
KEY_F9 = 67  # the key spammer's default hotkey
KEY_SPACE = 57
KEY_LEFTCTRL = 29
BTN_LEFT, BTN_RIGHT = 272, 273
VK_A, VK_B, VK_C, VK_F2 = 65, 66, 67, 113
KEYBOARD, MOUSE = 0, 1  # the devices that FULL_ACCESS plugs, in that order
XSS_NAME = "<img src=x onerror=alert(1)>"


def settings_fields(session_text):
    """The 36 fields of session.dat's settings line."""
    first = session_text.splitlines()[0]
    assert first.startswith("SETTINGS:"), first
    return first[len("SETTINGS:"):].split(",")


def key_changes(batches, code):
    """The values (1 down, 0 up) the key took in the batches, in order."""
    return [v for _, events in batches for (ty, c, v) in events if ty == EV_KEY and c == code]


pointer = pt.pointer
move_pointer = pt.move_pointer
move_pointer_off = pt.move_pointer_off


def looks_red(rgb):
    """True for a clearly red colour given as [r, g, b, a] bytes."""
    return rgb[0] > 200 and rgb[0] - rgb[1] > 80


class Target:
    """Another program's window (key_target.py), where the person sends the tools' keys; it logs what it gets."""

    def __init__(self, folder):
        self.log = os.path.join(folder, "target-%d.log" % time.monotonic_ns())
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                        "key_target.py"), self.log])
        def ready():
            assert self.proc.poll() is None, "the target window's program ended with %s" % self.proc.returncode
            return next((l for l in self.lines() if l.startswith("ready ")), None)
        line = wait_for("the target window", ready, 20)
        self.window = int(line.split()[1])

    def lines(self):
        return (pt.read_text(self.log) or "").splitlines()

    def keys(self, name):
        return [l.split()[2] for l in self.lines() if l.startswith("key %s " % name)]

    def key_log(self):
        """Every key it got, in order: (name, "press" or "release", the modifiers held)."""
        return [tuple(l.split()[1:4]) for l in self.lines() if l.startswith("key ")]

    def focus(self):
        """Gives it the keyboard focus, as a person does by clicking into it (through the window manager)."""
        subprocess.run(["xdotool", "windowactivate", "--sync", str(self.window)], capture_output=True,
                       timeout=pt.scaled(10))
        wait_for("the target window to have the focus", lambda: pt.active_window() == self.window, 20)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(pt.scaled(10))


class Page:
    """The page in a running program's main window, seen through the page probe and worked with xdotool."""

    def __init__(self, program):
        self.p = program
        self.pid = program.proc.pid  # the process that shows the page, and its pop-up menus
        self.ctl = program.control()

    def js(self, expr):
        """The value of a one-line JavaScript expression in the page (anything JSON can carry)."""
        assert "\n" not in expr
        lines = self.ctl.ask("eval JSON.stringify((function () { return (%s); })())" % expr)
        assert len(lines) == 1 and lines[0].startswith("value "), lines
        text = lines[0][len("value "):]
        return None if text == "undefined" else json.loads(text)

    # WebKit's process-wide JavaScript context of script messages goes after this many seconds without one.
    WEBKIT_CONTEXT_IDLE = 10

    def answers(self):
        """The answer path's counts of this page's process (page_probe.cpp "answers"): JavaScript contexts seen,
        answers made in an old one."""
        lines = self.ctl.ask("answers")
        assert len(lines) == 1 and lines[0].startswith("answers "), lines
        contexts, stale = lines[0].split()[1:]
        return int(contexts), int(stale)

    def hold_past_webkits_release(self):
        """With a page call held open (a chooser, a drag): waits until WebKit has released the JavaScript context
        of page calls and made a new one at the page's next call. WebKit releases it once no call came for
        WEBKIT_CONTEXT_IDLE seconds; the page polls every 30 s when idle, so holding is enough. One page call then
        shows whether the release came (a new context), else the call is held again."""
        held, _ = self.answers()
        for attempt in range(3):
            time.sleep(self.WEBKIT_CONTEXT_IDLE + 1)
            self.js("(window.getTrackerStatus(), 1)")
            try:
                return wait_for("a new context for the page's call", lambda: self.answers()[0] != held, 5)
            except AssertionError:
                if attempt == 2:
                    raise

    def text(self, selector):
        return self.js("(function () { const e = document.querySelector(%s); return e ? e.textContent : null; })()"
                       % json.dumps(selector))

    def wait_js(self, what, expr, timeout=20):
        def probe():
            self.p.alive_check()
            try:
                return self.js(expr)
            except AssertionError as e:
                # Before the main window exists the probe has nothing to ask yet.
                if "error no main window" in str(e) or "error no web view" in str(e):
                    return None
                raise
        return wait_for(what, probe, timeout)

    def wait_first_poll_drawn(self):
        """The page has drawn its first status poll: status.txt is written while the answer is on its way to the
        page, which draws it after the answers to the calls it made before."""
        return self.wait_js("the main page's first status poll drawn",
                            "!!window.bwcPage && window.bwcPage.state.pollCount > 0 && !window.bwcPage.state.polling")

    def wait_text(self, selector, pred, what, timeout=20):
        return wait_for(what, lambda: self.p.alive_check() and pred(self.text(selector) or ""), timeout)

    def origin(self):
        x, y, _, _ = (int(v) for v in self.ctl.ask("origin")[0].split()[1:])
        return x, y

    def point(self, selector):
        """Scrolls the control into view and returns its centre on the screen; fails when a person could not
        click it there (hidden, or covered by something else)."""
        # The page shows native state on its next poll: wait, as a person would, until the control is there,
        # shown, uncovered and enabled.
        deadline = time.monotonic() + pt.scaled(20)
        while True:
            try:
                return self._point_once(selector)
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def _point_once(self, selector):
        r = self.js("""(function () {
            const el = document.querySelector(%s);
            if (!el) return {missing: true};
            el.scrollIntoView({block: "nearest"});
            const r = el.getBoundingClientRect();
            const x = r.left + r.width / 2, y = r.top + r.height / 2;
            const at = document.elementFromPoint(x, y);
            return {x: x, y: y, w: r.width, h: r.height, disabled: !!el.disabled,
                    hit: !!at && (at === el || el.contains(at) || (el.labels && [...el.labels].some((l) => l.contains(at))))};
        })()""".replace("\n", " ") % json.dumps(selector))
        assert not r.get("missing"), "no element %s on the page" % selector
        assert r["w"] > 0 and r["h"] > 0, "%s is not shown" % selector
        assert r["hit"], "%s is covered by another element" % selector
        assert not r["disabled"], "%s is disabled" % selector
        ox, oy = self.origin()
        return ox + round(r["x"]), oy + round(r["y"])

    def click(self, selector):
        # A poll may redraw the page between reading the place and pressing: press only once the control stayed
        # where the pointer went.
        at = self.point(selector)
        for _ in range(5):
            move_pointer(*at)
            again = self.point(selector)
            if again == at:
                break
            at = again
        subprocess.run(["xdotool", "click", "1"], check=True, timeout=pt.scaled(10))

    def click_to_confirm(self, selector, question, while_asked=None, attempts=3):
        """Clicks a control that asks once more in place (its text becomes `question`), calls while_asked (a look
        at the question, a screenshot), then clicks again to confirm.

        The page withdraws the question after 4 s (held off here, see below) or when the control loses the
        focus, so the second click may reach a page that no longer asks; that click then asks afresh, as it would
        for a person who came back late. Whether the page still asked is read from the page itself at the
        moment the click arrived (a capturing listener runs before the control's own), never guessed from the
        time: a confirming click is tried again only when the question had been withdrawn before it arrived."""
        seen = ("(function () { if (!window.__bwcClickSeen) { window.__bwcClickSeen = true;"
                " document.addEventListener('click', (e) => { const b = e.target.closest &&"
                " e.target.closest(window.__bwcConfirming); if (b) window.__bwcArmedAtClick = b.dataset.armed === '1';"
                " }, true); }"
                " window.__bwcConfirming = %s; window.__bwcArmedAtClick = null; return true; })()" % json.dumps(selector))
        # The withdrawal itself is the page tests' to check; here the confirming click is, so each question's
        # 4 s timer is cleared once it is asked: on a loaded desktop the steps to the next click took longer than
        # that three times over. A question withdrawn otherwise (the control lost the focus) is still retried.
        hold = ("(function () { const b = document.querySelector(%s); clearTimeout(b._timer); return true; })()"
                % json.dumps(selector))
        # The asking click is watched as the confirming ones are: on a busy desktop it can reach no part of the
        # control, and then nothing happened and a person clicks again; one the page saw is never repeated, since a
        # second would confirm.
        for _ in range(attempts):
            self.js(seen)
            self.click(selector)
            try:
                self.wait_js("the page to see the asking click on %s" % selector, "window.__bwcArmedAtClick !== null", 10)
                break
            except AssertionError:
                if self.js("window.__bwcArmedAtClick === null"):
                    continue
                raise
        self.wait_text(selector, lambda t: t == question, "the question %r" % question)
        self.js(hold)
        if while_asked:
            while_asked()
        for _ in range(attempts):
            self.js(seen)
            self.click(selector)
            try:
                armed = self.wait_js("the page to see the click on %s" % selector,
                                     "window.__bwcArmedAtClick !== null && {armed: window.__bwcArmedAtClick}",
                                     10)["armed"]
            except AssertionError:
                # The click reached no part of the control (on a busy desktop the pointer's move can be taken
                # after the click): nothing happened, so the page still asks, or asks no more, as before it.
                if self.js("window.__bwcArmedAtClick === null"):
                    continue
                raise
            if armed:
                return
            # The question had been withdrawn: this click asked it again.
            self.wait_text(selector, lambda t: t == question, "the question %r asked again" % question)
            self.js(hold)
        raise AssertionError("the question of %s was withdrawn before each of %d confirming clicks arrived"
                             % (selector, attempts))

    def keys(self, *names, to_page=True):
        if to_page:
            self.wait_focus()
        subprocess.run(["xdotool", "key", "--delay", "30"] + list(names), check=True, timeout=pt.scaled(10))

    def type_into(self, selector, text, then="Tab"):
        """Clicks a field, replaces its text by typing, and leaves it with `then` (which makes it send)."""
        is_focused = "document.activeElement === document.querySelector(%s)" % json.dumps(selector)
        self.click(selector)
        self.wait_focus()
        if not self.js(is_focused):
            # The click that gave the window the focus did not reach the field: a person clicks again.
            self.click(selector)
            self.wait_js("%s to have the focus" % selector, is_focused, 20)
        self.keys("ctrl+a")
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True, timeout=pt.scaled(20))
        # The keys reach the page a little after xdotool returns.
        want = "document.querySelector(%s).value === %s" % (json.dumps(selector), json.dumps(text))
        try:
            self.wait_js("%r typed into %s" % (text, selector), want, 20)
        except AssertionError as e:
            raise AssertionError("%s; the field holds %r" %
                                 (e, self.js("document.querySelector(%s).value" % json.dumps(selector))))
        if then:
            self.keys(then)

    def wait_focus(self):
        """Keys go to the focused window: right after start-up the window manager may still be handing the focus
        to the main window when a test first clicks into it."""
        window = self.p.main_window()
        wait_for("the main window to have the focus", lambda: pt.active_window() == window, 20)
        self.wait_js("the page to have the focus", "document.hasFocus()", 20)

    def focus(self):
        """GTK's own view of the keyboard focus in the program: (window type, focused widget type, whether a
        pop-up of an entry's own is shown, whether its whole text is selected, its text); all None when no window
        has the focus, and the last three None for a widget that is no entry."""
        parts = self.ctl.ask("focus")[0].split(" ", 5)[1:]
        if parts[0] == "none":
            return None, None, None, None, None
        parts += [None] * (5 - len(parts))
        flag = lambda v: None if v is None else v == "1"  # noqa: E731
        return parts[0], parts[1], flag(parts[2]), flag(parts[3]), parts[4]

    def type_into_chooser(self, path, closed, location=True):
        """Types a path into GTK's file chooser that has the focus, as a person does: Ctrl+L opens its location
        field (location), or Ctrl+A selects the name in a save chooser's name field; Return once the field holds
        the whole path, until `closed()` holds. Each key waits for the chooser to be in the state that key needs: a
        key that arrives before the field is there starts the chooser's search instead, and a Return that meets
        the field's completion list only closes the list."""
        def entry():
            _, widget, popup, selected, text = self.focus()
            return (popup, selected, text) if widget == "GtkFileChooserEntry" else (None, None, None)
        wait_for("the chooser to have GTK's focus", lambda: self.p.alive_check() and
                 (self.focus()[0] or "").startswith("GtkFileChooser"), 20)
        if not location:
            wait_for("the chooser's name field to have the focus", lambda: entry()[2] is not None, 20)
        subprocess.run(["xdotool", "key", "ctrl+l" if location else "ctrl+a"], check=True, timeout=pt.scaled(10))
        wait_for("the chooser's field ready for the path", lambda: entry()[1], 20)
        subprocess.run(["xdotool", "type", "--delay", "15", path], check=True, timeout=pt.scaled(30))
        # HACK: an open chooser takes the typed text in only on a timer of its own after the last key, with nothing
        # to see while it runs, and drops a Return that comes before it; a person then presses Return again. Each
        # press waits for the field to hold the path with no completion list shown; the next one comes only when
        # the chooser has not closed after a generous while.
        for attempt in range(3):
            try:
                wait_for("the chooser's field to hold %r with no completion list shown" % path,
                         lambda: entry()[0] is False and entry()[2] == path, 20)
            except AssertionError as e:
                raise AssertionError("%s; GTK's focus: %r" % (e, self.focus()))
            subprocess.run(["xdotool", "key", "Return"], check=True, timeout=pt.scaled(10))
            try:
                return wait_for("the chooser to close", closed, 10 if attempt < 2 else 20)
            except AssertionError:
                if attempt == 2:
                    raise

    def choose(self, selector, value):
        """Picks an option of a select element through its pop-up menu, with the arrow keys."""
        self.pick(selector, value)
        self.wait_js("%s to become %s" % (selector, value),
                     "document.querySelector(%s).value === %s" % (json.dumps(selector), json.dumps(value)))

    def pick(self, selector, value):
        """Opens the select element's pop-up menu and moves to the option with the arrow keys, as a person does,
        without waiting for the choice to stay."""
        # Some lists are filled once the page has heard from its process (the themes installed, say).
        options = self.wait_js("%s to offer %s" % (selector, value),
                               "(() => { const v = [...document.querySelector(%s).options].map((o) => o.value);"
                               " return v.includes(%s) && v; })()" % (json.dumps(selector), json.dumps(value)))
        steps = options.index(value) - self.js("document.querySelector(%s).selectedIndex" % json.dumps(selector))
        before = set(self.shown_windows())
        self.click(selector)
        # The menu opens as a window of its own, which takes the keys once it is shown; until then they would go
        # to the page.
        wait_for("the menu of " + selector, lambda: set(self.shown_windows()) - before, 20)
        self.keys(*(["Down" if steps > 0 else "Up"] * abs(steps) + ["Return"]), to_page=False)

    def shown_windows(self):
        """The windows of the page's process that are on the screen."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)], capture_output=True,
                             text=True, timeout=pt.scaled(20)).stdout
        return [int(w) for w in out.split()]

    def background(self, selector):
        """The control's background as [r, g, b, a] bytes, whatever colour syntax the style computes to."""
        return self.js("(function () { const c = document.createElement('canvas').getContext('2d');"
                       " c.fillStyle = getComputedStyle(document.querySelector(%s)).backgroundColor;"
                       " c.fillRect(0, 0, 1, 1); return [...c.getImageData(0, 0, 1, 1).data]; })()" % json.dumps(selector))

    def checked(self, selector):
        return self.js("document.querySelector(%s).checked" % json.dumps(selector))


class PagesTest(pt.ProgramTest):
    def start(self, case, **kw):
        p = self.program("pages-" + case, **kw).start()
        p.wait_main_page()
        page = Page(p)
        page.wait_first_poll_drawn()
        return p, page

    def status_is(self, p, what, pred, timeout=20):
        """Waits for a status poll of the page that satisfies pred."""
        return wait_for(what, lambda: p.alive_check() and (lambda s: s is not None and pred(s))(p.status()), timeout)

    def shot(self, p, name):
        """A picture of the main window with its frame, once the page had a moment to paint."""
        time.sleep(0.4)
        os.makedirs(ARGS.shots, exist_ok=True)
        x, y, w, h = pt.geometry(p.main_window())
        path = os.path.join(ARGS.shots, "%s-%s.png" % (p.case, name))
        top = min(y, 30)
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w + 8, h + top + 6, max(0, x - 4), y - top),
                        "+repage", path], capture_output=True, timeout=pt.scaled(20))
        return path

    def stop_and_read(self, p):
        self.assertEqual(p.stop(), 0, p.output())
        session = p.read("session.dat")
        self.assert_session_file_valid(session, p.case)
        nodes, code = p.dump()
        self.assertEqual(code, 0)
        for n in nodes.values():
            self.assertEqual(n["held"], [], "%s was destroyed with keys held" % n["name"])
        return session, nodes


def fake_pkexec(folder):
    """A stand-in for pkexec, first in PATH: it never runs what it is given. It waits until the test writes the
    exit code it is to give into <folder>/pkexec-answer, and counts its runs in <folder>/pkexec-runs."""
    bindir = os.path.join(folder, "fakebin")
    os.makedirs(bindir, exist_ok=True)
    path = os.path.join(bindir, "pkexec")
    with open(path, "w") as f:
        f.write("""#!/bin/sh
here=%s
echo run >> "$here/pkexec-runs"
while [ ! -s "$here/pkexec-answer" ]; do sleep 0.05; done
code=$(cat "$here/pkexec-answer")
rm -f "$here/pkexec-answer"
exit "$code"
""" % json.dumps(folder))
    os.chmod(path, stat.S_IRWXU)
    return bindir


class Boot(PagesTest):
    """The boot page in its two modes, its one-time setup with each outcome, and the step into the main page."""

    def boot(self, case, granted_before=False, env=None):
        p = self.program("pages-boot-" + case, init="", env=env)
        if granted_before:
            os.makedirs(p.data, mode=0o700)
            with open(p.path("macpermissions.txt"), "w") as f:
                f.write(pt.GRANT_LINE + "\n")
        p.start()
        page = Page(p)
        page.wait_js("the boot page", "!!document.getElementById('setup')", 30)
        # The first permission status has been rendered once the marks carry their state.
        page.wait_js("the first permission status", "document.querySelector('#c-write .mark').textContent !== ''")
        return p, page

    def test_permissions_mode_runs_the_setup_with_each_outcome(self):
        folder = tempfile.mkdtemp(prefix="pkexec-", dir=pt.WORK)
        bindir = fake_pkexec(folder)
        p, page = self.boot("permissions", env={"PATH": bindir + os.pathsep + os.environ.get("PATH", "")})
        self.assertEqual(page.js("document.documentElement.dataset.mode"), "permissions")
        self.assertEqual(page.text("#title"), "Keyboard and mouse access")
        self.assertIn("read access to keyboards and mice", page.text("#setup-card"))
        self.assertIn("write access to the virtual input device (uinput)", page.text("#setup-card"))
        self.assertTrue(page.js("document.getElementById('continue').disabled"))
        self.assertEqual(page.js("['c-write', 'c-read', 'c-ready'].map((id) => document.getElementById(id).className)"),
                         ["missing"] * 3)
        # The manual commands are the setup's own, shown as text.
        page.click("#manual summary")
        page.wait_text("#commands", lambda t: "sudo tee /etc/udev/rules.d/70-brindlewoxcast.rules" in t, "the commands")
        self.shot(p, "first-run")

        answer = os.path.join(folder, "pkexec-answer")
        outcomes = [
            # exit code of the password prompt, setup state, what the page says
            (126, "cancelled", "nothing was changed"),
            (1, "failed", "run the commands below yourself"),
            (0, "done", "The setup finished"),
        ]
        for run, (code, state, says) in enumerate(outcomes, 1):
            page.click("#setup")
            page.wait_text("#setup", lambda t: t == "Waiting for authorisation…", "the running setup")
            self.assertTrue(page.js("document.getElementById('setup').disabled"))
            wait_for("pkexec run %d" % run, lambda: (pt.read_text(os.path.join(folder, "pkexec-runs")) or "").count("run") == run)
            if run == 1:
                self.shot(p, "setup-running")
            with open(answer + ".tmp", "w") as f:
                f.write(str(code))
            os.rename(answer + ".tmp", answer)
            page.wait_text("#setup-msg", lambda t: says in t, "the %s outcome" % state)
            self.assertFalse(page.js("document.getElementById('setup-msg').classList.contains('hidden')"))
            self.shot(p, "setup-" + state)
            if state == "failed":
                self.assertTrue(page.js("document.getElementById('manual').open"), "a failed setup opens the commands")
        # The setup could not grant anything here: the page stays, Continue stays off.
        self.assertTrue(page.js("document.getElementById('continue').disabled"))
        self.assertIsNone(p.status(), "the boot page does not poll the tracker status")

        # Once the access appears after the page's own setup, the page goes on by itself.
        ctl = p.control()
        ctl.ask("uinput 1 1")
        ctl.ask("plug keyboard")
        p.wait_main_page()
        self.assertEqual((p.read("macpermissions.txt") or "").splitlines(), [pt.GRANT_LINE])
        self.assertEqual(p.stop(), 0)

    def test_reset_mode_and_continue_into_the_main_page(self):
        p, page = self.boot("reset", granted_before=True)
        self.assertEqual(page.js("document.documentElement.dataset.mode"), "reset")
        self.assertEqual(page.text("#title"), "Keyboard and mouse access is gone")
        self.assertIn("worked before but is missing now", page.text("#lead"))
        self.assertTrue(page.js("document.getElementById('continue').disabled"))
        self.shot(p, "missing")

        # Write access and a keyboard appear; the page's next status shows them and Continue comes on.
        ctl = p.control()
        ctl.ask("uinput 1 1")
        keyboard = int(ctl.ask("plug keyboard")[0].split()[1])
        page.wait_js("Continue to come on", "!document.getElementById('continue').disabled")
        self.assertEqual(page.js("['c-write', 'c-read', 'c-ready'].map((id) => document.getElementById(id).className)"),
                         ["ok"] * 3)
        self.assertEqual(page.text("#continue-msg"), "Everything is ready.")
        self.assertTrue(page.js("document.getElementById('setup-card').classList.contains('hidden')"))
        self.shot(p, "ready")
        page.click("#continue")
        p.wait_main_page()
        page.wait_js("the main page", "!!document.getElementById('panel-flick') && document.body.style.visibility === 'visible'")
        wait_for("the keyboard's grab", lambda: ctl.ask("grabbed %d" % keyboard) == ["yes"])
        self.shot(p, "main-page")
        self.assertEqual(p.stop(), 0)


class Clicker(PagesTest):
    """The auto clicker's controls: interval, button, start and stop, a set number of clicks, the fixed point
    picked with the mouse, and the hold mode."""

    def test_auto_clicker_controls(self):
        p, page = self.start("clicker")
        ctl = page.ctl
        inject = wait_for("the inject device", lambda: ctl.nodes("bwc-inject"))[0]

        page.type_into("#s-ms", "40")
        page.choose("#s-btn", "1")
        # The page reads the settings back from the program: the summary shows what is in force.
        page.wait_text("#sum-spammer", lambda t: t.startswith("every 40 ms · Right"), "the new interval and button")

        page.click("#s-start")
        self.status_is(p, "the clicker to run", lambda s: s["autoClicking"])
        page.wait_text("#s-start", lambda t: t == "Stop", "the Stop button")
        # The pointer still rests on the button: it stays red while hovered, and the clicks that would land on it
        # are held back.
        self.assertTrue(page.js("document.getElementById('s-start').matches(':hover')"))
        # (after the colour transition)
        wait_for("a red Stop under the pointer", lambda: looks_red(page.background("#s-start")), 20)
        page.wait_text("#q-auto-state", lambda t: t.startswith("Clicking"), "the quick tile")
        self.status_is(p, "the clicks held back over the window", lambda s: s["heldBack"]["auto"])
        self.shot(p, "running")
        # Where the person wants the clicks, off the program's window, they go out.
        move_pointer_off(p.main_window())
        downs = wait_for("five right clicks", lambda: (lambda v: v.count(1) >= 5 and v)(
            key_changes(ctl.writes(inject), BTN_RIGHT)))
        self.assertEqual(key_changes(ctl.writes(inject), BTN_LEFT), [], "only the chosen button is clicked")
        page.click("#s-start")
        self.status_is(p, "the clicker to stop", lambda s: not s["autoClicking"])
        after = len(ctl.writes(inject))
        time.sleep(0.3)
        self.assertEqual(len(ctl.writes(inject)), after, "nothing is clicked after Stop")
        self.assertEqual(key_changes(ctl.writes(inject), BTN_RIGHT)[-1], 0)
        del downs

        # A set number of clicks, started from the quick tile: it stops by itself after three.
        page.choose("#s-rpt", "0")
        page.type_into("#s-times", "3")
        page.wait_text("#sum-spammer", lambda t: t.startswith("every 40 ms"), "the settings")
        page.wait_js("the count field to be taken", "window.bwcPage.state.settings.rptTimes === 3 && window.bwcPage.state.settings.rptMode === 0")
        ctl.ask("clear %d" % inject)
        page.click("#q-auto")
        # Only clicks made count: none while the pointer rests on the tile, three once it is off the window.
        self.status_is(p, "the clicks held back over the tile", lambda s: s["autoClicking"] and s["heldBack"]["auto"])
        self.assertEqual(key_changes(ctl.writes(inject), BTN_RIGHT), [])
        move_pointer_off(p.main_window())
        # The run lasts about 120 ms, which a status poll may never see: its clicks are what it leaves.
        wait_for("the three clicks", lambda: p.alive_check() and len(key_changes(ctl.writes(inject), BTN_RIGHT)) >= 6,
                 20)
        self.status_is(p, "the clicker to stop by itself", lambda s: not s["autoClicking"], 20)
        self.assertEqual(key_changes(ctl.writes(inject), BTN_RIGHT), [1, 0] * 3)

        # The fixed point: "At a fixed point" shows Pick point; then a left click anywhere on the screen (the
        # fake mouse) picks where the pointer is.
        page.choose("#s-loc", "1")
        self.status_is(p, "the fixed-point mode", lambda s: s["locMode"] == 1)
        page.click("#s-pick")
        self.status_is(p, "picking", lambda s: s["picking"])
        self.assertFalse(page.js("document.getElementById('s-pick-hint').classList.contains('hidden')"))
        self.shot(p, "picking")
        move_pointer(123, 77)
        ctl.ask("emit %d %d %d 1" % (MOUSE, EV_KEY, BTN_LEFT))
        ctl.ask("emit %d %d %d 0" % (MOUSE, EV_KEY, BTN_LEFT))
        self.status_is(p, "the pick to end", lambda s: not s["picking"] and s["locMode"] == 1)
        page.wait_text("#s-fixed", lambda t: t == "X 123, Y 77", "the picked point on the page")
        self.assertEqual(page.js("document.getElementById('s-loc').value"), "1")

        page.click("#s-hold")
        page.wait_js("the hold mode", "window.bwcPage.state.settings.holdAuto === true")
        self.shot(p, "fixed-point")

        session, nodes = self.stop_and_read(p)
        f = settings_fields(session)
        # interval 40 ms, right button, a set number (3), at the fixed point 123,77, hold mode on
        self.assertEqual(f[0:11], ["0", "0", "0", "40", "1", "0", "0", "3", "1", "123", "77"], session)
        self.assertEqual(f[33], "1")
        self.assertEqual(key_changes(nodes[inject]["batches"], BTN_RIGHT)[-1], 0, "the button ends released")


    # The page's poll stopped once it is idle, so that only the window side's word can make it look again. Idle
    # is neither polling nor holding a poll armed soon for an earlier word (pollSoonAt set): a page whose armed
    # poll is cleared takes the words of the next 60 ms as already answered by it, and drops them, a state the
    # page itself never reaches, since only its poll clears that timer.
    STOP_POLL = ("(function () { const s = window.bwcPage.state; if (s.polling || s.pollSoonAt) return false; "
                 "clearTimeout(s.pollTimer); return true; })()")

    def test_a_hotkey_reaches_the_idle_page_without_its_poll(self):
        # name, hotkey, what the page's last status must then show (a JavaScript expression on it, `x`)
        cases = [("auto-clicker", pt.KEY_F6, "x.autoClicking === true"),
                 ("recorder", pt.KEY_F8, "x.state === 'Recording'")]
        for name, key, shows in cases:
            with self.subTest(name):
                p, page = self.start("hotkey-nudge-" + name)
                ctl = page.ctl
                wait_for("the keyboard's grab", lambda: ctl.ask("grabbed 0") == ["yes"])
                page.wait_js("the page's first status", "window.bwcPage.state.status !== null")
                wait_for("the page's poll stopped", lambda: page.js(self.STOP_POLL))
                ctl.press(0, key)
                page.wait_js("the page to show the " + name, "(function (x) { return %s; })"
                             "(window.bwcPage.state.status)" % shows)
                ctl.press(0, key)
                page.wait_js("the page to show the %s stopped" % name, "!(function (x) { return %s; })"
                             "(window.bwcPage.state.status)" % shows)
                self.assertEqual(p.stop(), 0, p.output())

    def test_a_stream_of_nudges_does_not_hold_the_poll_back(self):
        # One "look again" every 20 ms, as a macro's tool events from another window send them: the page still
        # polls, so a hotkey's start shows while the stream goes on.
        p, page = self.start("nudge-stream")
        ctl = page.ctl
        wait_for("the keyboard's grab", lambda: ctl.ask("grabbed 0") == ["yes"])
        page.wait_js("the page's first status", "window.bwcPage.state.status !== null")
        wait_for("the page's poll stopped", lambda: page.js(self.STOP_POLL))
        polls = page.js("window.bwcPage.state.pollCount")
        page.js("(window.__nudges = setInterval(() => window.bwcPage.statusChanged(), 20), 0)")
        try:
            page.wait_js("polls while the nudges go on", "window.bwcPage.state.pollCount >= %d" % (polls + 5), 10)
            ctl.press(0, pt.KEY_F6)
            page.wait_js("the page to show the clicker running", "window.bwcPage.state.status.autoClicking === true",
                         10)
            ctl.press(0, pt.KEY_F6)
            page.wait_js("the page to show the clicker stopped", "window.bwcPage.state.status.autoClicking === false",
                         10)
        finally:
            page.js("(clearInterval(window.__nudges), 0)")
        self.assertEqual(p.stop(), 0, p.output())


class KeySpam(PagesTest):
    """The key spammer's controls: targets removed and added with a key press, chord mode, start and stop, a set
    number of times, and its hotkey changed from the page and then used."""

    @staticmethod
    def presses(batches):
        return [c for _, events in batches for (ty, c, v) in events if ty == EV_KEY and v == 1]

    def test_key_spammer_controls(self):
        p, page = self.start("keyspam")
        ctl = page.ctl
        inject = wait_for("the inject device", lambda: ctl.nodes("bwc-inject"))[0]
        wait_for("the keyboard's grab", lambda: ctl.ask("grabbed %d" % KEYBOARD) == ["yes"])

        # The default target goes; without a target the spammer can't start.
        self.assertEqual(p.status()["keySpamTargets"], ["Space"])
        page.click("#k-targets .chip button")
        self.status_is(p, "no targets", lambda s: s["keySpamTargets"] == [])
        page.wait_js("Start to be off", "document.getElementById('k-start').disabled")
        self.assertEqual(page.text("#k-none"), "Add at least one key to start the spammer.")

        # Two keys added by pressing them on the keyboard after "+ Add key".
        for code, names in ((KEY_A, ["A"]), (KEY_B, ["A", "B"])):
            page.click("#k-add")
            self.status_is(p, "the page to wait for a key", lambda s: s["reassigning"] == "keyspamtarget")
            page.wait_text("#k-add", lambda t: t.startswith("Press a key"), "the waiting button")
            ctl.press(KEYBOARD, code)
            self.status_is(p, "targets %s" % names, lambda s: s["keySpamTargets"] == names)
        page.wait_js("the chips", "[...document.querySelectorAll('#k-targets .chip > span')].map((e) => e.textContent).join() === 'A,B'")
        page.click("#k-chord-on")
        self.status_is(p, "chord mode", lambda s: s["keySpamChord"])

        page.click("#k-start")
        self.status_is(p, "the spammer to run", lambda s: s["keySpamming"])
        # Start keeps the keyboard focus: the keys are held back until the person clicks into the window they are
        # for.
        self.status_is(p, "the keys held back", lambda s: s["heldBack"]["keys"])
        self.assertEqual(key_changes(ctl.writes(inject), KEY_A), [])
        target = Target(pt.WORK)
        self.addCleanup(target.close)
        target.focus()
        wait_for("three presses of each key", lambda: all(key_changes(ctl.writes(inject), k).count(1) >= 3 for k in (KEY_A, KEY_B)))
        # All together: both keys go down before either comes up, at every press.
        order = [(c, v) for _, events in ctl.writes(inject) for (ty, c, v) in events if ty == EV_KEY]
        for i in range(0, len(order) - 3, 4):
            self.assertEqual(sorted(order[i:i + 2]), sorted([(KEY_A, 1), (KEY_B, 1)]), order)
            self.assertEqual({v for _, v in order[i + 2:i + 4]}, {0}, order)
        self.shot(p, "running")
        page.click("#k-start")
        self.status_is(p, "the spammer to stop", lambda s: not s["keySpamming"])

        # A set number of times, one key after another, from the quick tile.
        page.click("#k-chord-off")
        self.status_is(p, "chord mode off", lambda s: not s["keySpamChord"])
        page.choose("#k-rpt", "0")
        page.type_into("#k-times", "2")
        page.wait_js("the count to be taken", "window.bwcPage.state.settings.ksRptTimes === 2 && window.bwcPage.state.settings.ksRptMode === 0")
        ctl.ask("clear %d" % inject)
        page.click("#q-keys")
        self.status_is(p, "the spammer to start", lambda s: s["keySpamming"], 20)
        target.focus()
        self.status_is(p, "the spammer to stop by itself", lambda s: not s["keySpamming"], 20)
        # Two presses in all, taking the keys in turn; at its limit the spammer releases every target.
        self.assertEqual(self.presses(ctl.writes(inject)), [KEY_A, KEY_B])

        # The hotkey changed from the page to F2, and F2 on the keyboard then starts the spammer.
        page.click("#panel-keyspam [data-reassign=keyspamhotkey]")
        self.status_is(p, "the page to wait for the hotkey", lambda s: s["reassigning"] == "keyspamhotkey")
        ctl.press(KEYBOARD, KEY_F2)
        self.status_is(p, "the new hotkey", lambda s: s["hkKeySpam"] == "F2" and s["reassigning"] == "")
        page.wait_text("#k-hk", lambda t: t == "F2", "the hotkey on the page")
        ctl.ask("clear %d" % inject)
        target.focus()
        ctl.press(KEYBOARD, KEY_F2)
        self.status_is(p, "the hotkey's run to end", lambda s: not s["keySpamming"] and
                       len(self.presses(ctl.writes(inject))) == 2, 20)
        self.assertEqual(key_changes(ctl.writes(inject), KEY_F2), [], "the hotkey itself is not sent on")

        session, nodes = self.stop_and_read(p)
        f = settings_fields(session)
        self.assertEqual((f[27], f[28], f[29], f[31], f[32]), ("0", "2", str(VK_F2), "%d|%d" % (VK_A, VK_B), "0"), session)
        for code in (KEY_A, KEY_B):
            self.assertEqual(key_changes(nodes[inject]["batches"], code)[-1], 0)


class Tracker(PagesTest):
    """The recorder and player: record keys from the keyboard, the event list (delete, retime), speed, play
    back, continue and undo, loop, and what to record."""

    def test_record_edit_and_play(self):
        p, page = self.start("tracker")
        ctl = page.ctl
        inject = wait_for("the inject device", lambda: ctl.nodes("bwc-inject"))[0]
        wait_for("the keyboard's grab", lambda: ctl.ask("grabbed %d" % KEYBOARD) == ["yes"])
        self.assertTrue(page.js("document.getElementById('t-play').disabled"), "nothing to play yet")

        page.click("#t-rec")
        self.status_is(p, "recording", lambda s: s["state"] == "Recording")
        page.wait_js("the profile controls to be off while recording", "document.getElementById('p-select').disabled")
        for code in (KEY_A, KEY_B, KEY_C):
            ctl.press(KEYBOARD, code)
        self.status_is(p, "six recorded events", lambda s: s["count"] == 6)
        page.js("document.getElementById('panel-tracker').scrollIntoView()")
        self.shot(p, "recording")
        page.click("#t-rec")
        self.status_is(p, "the recording to end", lambda s: s["state"] == "Idle")

        # The event list shows the recording. The page fetches only its rows; macroevents.txt, which other
        # windows read, follows the edits below.
        def events():
            text = p.read("macroevents.txt") or "[]"
            return json.loads(text.splitlines()[0] if text else "[]")
        page.wait_js("six rows", "document.querySelectorAll('#events-list .ev').length === 6")
        self.assertEqual(page.js("Array.from(document.querySelectorAll('#events-list .ev span:last-child'))"
                                 ".map((e) => e.textContent)"),
                         ["Keyboard VK: %d (%s)" % (vk, ud) for vk in (VK_A, VK_B, VK_C) for ud in ("DOWN", "UP")])

        # Delete the first two events (A down and up) by selecting a row and pressing Delete.
        for left in (5, 4):
            page.click("#events-list .ev[data-index='0']")
            page.wait_js("the row to be selected", "!document.getElementById('ev-del').disabled")
            page.click("#ev-del")
            wait_for("%d events" % left, lambda: len(events()) == left)
        self.assertEqual([e["desc"] for e in events()][0], "Keyboard VK: %d (DOWN)" % VK_B)

        # Retime the last event (C up) to 2 s.
        page.click("#events-list .ev[data-index='3']")
        page.type_into("#ev-time", "2", then=None)
        page.click("#ev-apply")
        wait_for("the new time", lambda: events()[3]["time"] == 2)
        self.shot(p, "events")

        # Playback at twice the speed sends B then C through the inject device. Its keys go to the window that has
        # the focus, never to this program's: the person starts it with its hotkey from the window the keys are for.
        page.type_into("#t-speed", "2")
        page.wait_js("the speed to be taken", "window.bwcPage.state.settings.tspd === 2")
        ctl.ask("clear %d" % inject)
        target = Target(pt.WORK)
        self.addCleanup(target.close)
        target.focus()
        ctl.press(KEYBOARD, KEY_F7)
        self.status_is(p, "the playback to run", lambda s: s["state"] == "Playing", 20)
        page.js("document.getElementById('panel-tracker').scrollIntoView()")
        self.shot(p, "playing")
        self.status_is(p, "the playback to end", lambda s: s["state"] == "Idle", 20)
        writes = ctl.writes(inject)
        order = [(c, v) for _, events_ in writes for (ty, c, v) in events_ if ty == EV_KEY]
        self.assertEqual(order, [(KEY_B, 1), (KEY_B, 0), (KEY_C, 1), (KEY_C, 0)])
        # C's release was moved to 2 s of recording time: at speed 2 it comes about 1 s after B's press.
        first, last = writes[0][0], writes[-1][0]
        self.assertGreater(last - first, 0.8)

        # Continue adds to the recording; Undo takes that back.
        page.click("#t-cont")
        self.status_is(p, "continuing", lambda s: s["state"] == "Recording")
        ctl.press(KEYBOARD, KEY_D)
        self.status_is(p, "two more events", lambda s: s["count"] == 6)
        page.click("#t-rec")
        self.status_is(p, "the continued recording to end", lambda s: s["state"] == "Idle" and s["canUndoContinue"])
        page.click("#t-undo")
        self.status_is(p, "the undo", lambda s: s["count"] == 4)

        # Loop with a pause, and what to record.
        page.click("#t-loop")
        page.type_into("#t-loopms", "250")
        page.click("#t-mv")
        page.wait_js("the tracker settings", "(function (s) { return s.tloop === true && s.tloopMs === 250 && s.tmv === false; })(window.bwcPage.state.settings)")
        # A looping playback started from the page runs until it is stopped there; its keys go out once the person
        # has given the focus to another window.
        page.click("#t-play")
        self.status_is(p, "the loop to run", lambda s: s["state"] == "Playing", 20)
        target.focus()
        wait_for("a second loop", lambda: key_changes(ctl.writes(inject), KEY_C).count(1) >= 2, 20)
        page.click("#t-play")
        self.status_is(p, "the loop to stop", lambda s: s["state"] == "Idle", 20)

        session, nodes = self.stop_and_read(p)
        f = settings_fields(session)
        self.assertEqual((f[11], f[14], f[16], f[17], f[18]), ("0", "1", "2", "1", "250"), session)
        lines = session.splitlines()
        events_saved = [l for l in lines[lines.index("PROFILE:Default Tracking Profile") + 1:] if re.match(r"^\d,", l)]
        self.assertEqual([l.split(",")[5] + ":" + l.split(",")[6] for l in events_saved],
                         ["%d:1" % VK_B, "%d:0" % VK_B, "%d:1" % VK_C, "%d:0" % VK_C], session)
        self.assertEqual(events_saved[3].split(",")[1], "2")
        for code in (KEY_B, KEY_C):
            self.assertEqual(key_changes(nodes[inject]["batches"], code)[-1], 0)


    @staticmethod
    def saved_keys(session):
        """The keys of the current profile's events in session.dat, as "vk:down"."""
        lines = session.splitlines()
        current = int(lines[1][len("CURRENT:"):])
        profile, keys = -1, []
        for line in lines[2:]:
            if line.startswith("PROFILE:"):
                profile += 1
            elif profile == current and re.match(r"^3,", line):
                keys.append(line.split(",")[5] + ":" + line.split(",")[6])
        return keys

    def test_a_stray_record_can_be_undone_after_the_autosave(self):
        p, page = self.start("tracker-stray-record")
        ctl = page.ctl
        wait_for("the keyboard's grab", lambda: ctl.ask("grabbed %d" % KEYBOARD) == ["yes"])
        page.click("#t-rec")
        self.status_is(p, "recording", lambda s: s["state"] == "Recording")
        for code in (KEY_A, KEY_B):
            ctl.press(KEYBOARD, code)
        self.status_is(p, "four recorded events", lambda s: s["count"] == 4)
        page.click("#t-rec")
        self.status_is(p, "the recording to end", lambda s: s["state"] == "Idle")
        macro = ["%d:1" % VK_A, "%d:0" % VK_A, "%d:1" % VK_B, "%d:0" % VK_B]
        wait_for("the macro autosaved", lambda: self.saved_keys(p.read("session.dat") or "\nCURRENT:0") == macro, 30)

        # The record hotkey twice by mistake: a fresh recording of nothing took the macro's place.
        ctl.press(KEYBOARD, pt.KEY_F8)
        self.status_is(p, "the stray recording", lambda s: s["state"] == "Recording")
        ctl.press(KEYBOARD, pt.KEY_F8)
        self.status_is(p, "the stray recording's end", lambda s: s["state"] == "Idle" and s["count"] == 0)
        # The autosave may keep the empty list; Undo still brings the macro back.
        wait_for("the empty list autosaved", lambda: self.saved_keys(p.read("session.dat") or "\nCURRENT:0") == [], 30)
        self.status_is(p, "the undo still offered", lambda s: s["canUndoContinue"])
        page.wait_text("#t-state", lambda t: t == "Undo takes the last recording back.", "the note")
        page.js("document.getElementById('panel-tracker').scrollIntoView()")
        self.shot(p, "undo-offered")
        page.click("#t-undo")
        self.status_is(p, "the macro back", lambda s: s["count"] == 4 and not s["canUndoContinue"])
        page.wait_js("four rows", "document.querySelectorAll('#events-list .ev').length === 4")
        page.wait_text("#t-state", lambda t: t == "", "the note gone")
        self.shot(p, "undone")

        session, _ = self.stop_and_read(p)
        self.assertEqual(self.saved_keys(session), macro, session)


class Profiles(PagesTest):
    """Profiles from the page: a name that looks like markup stays text; switch, clear and delete."""

    SESSION = ("CURRENT:0\nPROFILE:Default Tracking Profile\nPROFILE:With Events\n"
               "3,0.1,0,0,0,65,1,0\n3,0.2,0,0,0,65,0,0\n")

    def test_profiles(self):
        home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
        first = self.program("pages-profiles-prepare", home=home).start()
        first.wait_main_page()
        self.assertEqual(first.stop(), 0)
        settings_line = first.read("session.dat").splitlines()[0]
        with open(first.path("session.dat"), "w") as f:
            f.write(settings_line + "\n" + self.SESSION)

        p, page = self.start("profiles", home=home)
        self.assertEqual(p.status()["profiles"]["names"], ["Default Tracking Profile", "With Events"])

        page.type_into("#p-name", XSS_NAME, then=None)
        page.click("#p-add")
        self.status_is(p, "the new profile", lambda s: s["profiles"]["currentName"] == XSS_NAME and s["profiles"]["current"] == 2)
        # Shown as those characters wherever the page names it, and never parsed as markup.
        page.wait_text("#top-profile", lambda t: t == XSS_NAME, "the name in the top bar")
        self.assertEqual(page.js("document.querySelector('#p-select option:checked').textContent"), XSS_NAME)
        self.assertEqual(page.text("#sum-profile"), XSS_NAME)
        self.assertEqual(page.js("document.querySelectorAll('img').length"), 0)
        self.shot(p, "markup-name")
        time.sleep(0.5)
        self.assertEqual(p.windows(), [p.main_window()], "an alert dialog or another window appeared")

        # Switch to the profile with events through the list, with the keyboard.
        page.choose("#p-select", "1")
        self.status_is(p, "the switch", lambda s: s["profiles"]["current"] == 1 and s["count"] == 2)
        page.wait_text("#top-profile", lambda t: t == "With Events", "the switched name")

        # Clear asks once more in place; the second click clears.
        def red_question():
            wait_for("the question under the pointer to be red", lambda: looks_red(page.background("#p-clear")), 20)
            self.shot(p, "confirm-clear")
        page.click_to_confirm("#p-clear", "Clear all events of \u201cWith Events\u201d?", red_question)
        self.status_is(p, "the cleared profile", lambda s: s["profiles"]["current"] == 1 and s["count"] == 0)

        # Delete it the same way; the profile after it (the markup one) becomes current.
        page.click_to_confirm("#p-delete", "Really delete \u201cWith Events\u201d?")
        self.status_is(p, "the deletion", lambda s: s["profiles"]["names"] == ["Default Tracking Profile", XSS_NAME]
                       and s["profiles"]["currentName"] == XSS_NAME)
        page.wait_js("the list", "document.getElementById('p-select').options.length === 2")
        self.shot(p, "after-delete")

        session, _ = self.stop_and_read(p)
        self.assertIn("\nPROFILE:%s\n" % XSS_NAME, session)
        self.assertNotIn("With Events", session)


class Settings(PagesTest):
    """Application settings switched on the page reach appsettings.txt; panels minimised and moved with the
    keyboard; hotkeys reset."""

    SWITCHES = [
        # the box's data-app key, the appsettings.txt line it changes, the value it then has
        ("alwaysOnTop", "alwaysOnTop", "1"),
        ("startMinimized", "startMinimized", "1"),
        ("hotkeysEnabled", "hotkeysEnabled", "0"),
        ("hotkeyLock", "hotkeyLockOn", "0"),
        ("performanceMode", "performanceMode", "1"),
        ("disableAnimations", "disableAnimations", "1"),
        ("showWarnings", "showWarnings", "0"),
        ("launchOnStartup", "launchOnStartup", "1"),
    ]

    def test_frames_inside_the_page_cannot_change_settings(self):
        p, page = self.start("settings-frames")
        call = ("<script>try{window.webkit.messageHandlers.__bwcBridge.postMessage(['setAppSetting',"
                "JSON.stringify(['alwaysOnTop','1'])]);}catch(e){}</script>")
        # As outside text that reached the page's markup would add them.
        page.js("(function () { window.__framesLoaded = []; for (const f of [%s, %s]) {"
                " const d = document.createElement('div'); d.innerHTML = f;"
                " d.firstChild.addEventListener('load', () => window.__framesLoaded.push(1));"
                " document.body.appendChild(d); } return true; })()" % (
                    json.dumps('<iframe src="data:text/html,%s"></iframe>' % call),
                    json.dumps('<iframe sandbox="allow-scripts" srcdoc="%s"></iframe>' % call.replace('"', "&quot;"))))
        # A frame's load comes after its script ran, or after its navigation was refused.
        page.wait_js("both frames loaded", "window.__framesLoaded.length === 2")
        # The page's own call still goes through, so the settings file is written after the frames had their go.
        page.js("(window.setAppSetting('startMinimized', '1'), true)")
        wait_for("startMinimized=1", lambda: pt.app_settings(p).get("startMinimized") == "1")
        self.assertEqual(pt.app_settings(p).get("alwaysOnTop"), "0")
        self.assertEqual(p.stop(), 0)

    def test_application_settings(self):
        p, page = self.start("settings")
        before = pt.app_settings(p)
        for key, line, value in self.SWITCHES:
            with self.subTest(key):
                self.assertNotEqual(before[line], value)
                page.click("#panel-ui [data-app=%s]" % key)
                wait_for("%s=%s in appsettings.txt" % (line, value), lambda: pt.app_settings(p).get(line) == value)
        self.assertEqual(page.text("#top-lock"), "Hotkeys off")
        # A status answer asked for before the switch may still bring the old look for one poll: the page settles.
        page.wait_js("performance mode drawing plainly", "!document.body.classList.contains('site-design')")
        autostart = os.path.join(p.home, ".config", "autostart")
        wait_for("the launch-at-login entry", lambda: os.path.isdir(autostart) and os.listdir(autostart))
        # Kept on top: the window manager was told.
        out = subprocess.run(["xprop", "-id", str(p.main_window()), "_NET_WM_STATE"], capture_output=True, text=True).stdout
        self.assertIn("_NET_WM_STATE_ABOVE", out)
        self.shot(p, "switched")

        # A panel minimised by its title, and moved down with Alt+Down from the keyboard.
        page.click("#panel-tracker .panel-title")
        wait_for("the minimised panel", lambda: pt.app_settings(p).get("minimizedPanels") == "panel-tracker")
        page.js("document.querySelector('#panel-flick .panel-title').focus()")
        page.keys("alt+Down")
        wait_for("the new panel order", lambda: pt.app_settings(p).get("panelOrder", "").startswith("panel-spammer,panel-flick,"))

        # A hotkey changed and then reset from the page.
        page.click("#panel-ui [data-reassign=auto]")
        self.status_is(p, "the page to wait for the hotkey", lambda s: s["reassigning"] == "auto")
        page.ctl.press(KEYBOARD, KEY_F2)
        self.status_is(p, "the new hotkey", lambda s: s["hkAuto"] == "F2")
        page.click("#u-reset-hk")
        self.status_is(p, "the default hotkey again", lambda s: s["hkAuto"] == "F6")

        # Larger than its first size, the page uses the room.
        subprocess.run(["xdotool", "windowsize", "--sync", str(p.main_window()), "900", "700"], check=True, timeout=pt.scaled(10))
        page.wait_js("two columns", "document.getElementById('panel-ui').getBoundingClientRect().left > 300")
        self.shot(p, "wide")
        self.assertEqual(p.stop(), 0)
        saved = pt.app_settings(p)
        for _, line, value in self.SWITCHES:
            self.assertEqual(saved[line], value, line)


class OwnWindow(PagesTest):
    """The program's own clicks and keys never work its own windows. Here its input reaches the X server as uinput's
    does on a desktop (the test build's "desktop on"), and with the defaults Start in the page runs the auto
    clicker, the key spammer and a macro typing Space until the person's Stop: what the tool would send into the
    program's window is held back and the page says so, what goes elsewhere goes out, and the person's own click
    (the fake mouse, through the capture and its twin, never through the program's inject device) stops it."""

    SPACE_MACRO_SECONDS = 120  # Space every quarter second: longer than any wait of the test

    def deliver(self, case, **kw):
        p, page = self.start(case, **kw)
        ctl = page.ctl
        inject = wait_for("the inject device", lambda: ctl.nodes("bwc-inject"))[0]
        for device in (KEYBOARD, MOUSE):
            wait_for("device %d grabbed" % device, lambda: ctl.ask("grabbed %d" % device) == ["yes"])
        ctl.ask("desktop on")
        return p, page, ctl, inject

    def persons_click(self, page, selector):
        """The person's own left click: the pointer onto the control, the fake mouse's button through its twin."""
        at = page.point(selector)
        move_pointer(*at)
        page.ctl.ask("emit %d %d %d 1" % (MOUSE, EV_KEY, BTN_LEFT))
        page.ctl.ask("emit %d %d %d 0" % (MOUSE, EV_KEY, BTN_LEFT))

    def held(self, p, what, tool, running, inject, code):
        """Waits for the tool running with its input held back. Failing that, says what its own input did: before
        the tools held it back, their first click or Space reached Start-now-Stop and the tool stopped itself."""
        try:
            return self.status_is(p, what, lambda s: running(s) and (s.get("heldBack") or {}).get(tool) is True)
        except AssertionError as e:
            raise AssertionError("%s; the tool's own input on the inject device: %s; the page's last status: %s"
                                 % (e, key_changes(p.control().writes(inject), code), p.status()))

    def test_start_clicks_until_the_persons_stop(self):
        p, page, ctl, inject = self.deliver("own-clicker")
        page.click("#s-start")
        # The first click would land on Stop, under the pointer: it is held back and the clicker runs on.
        self.held(p, "the clicker running with its clicks held back", "auto", lambda s: s["autoClicking"], inject,
                  BTN_LEFT)
        page.wait_js("the page to say why nothing is clicked", "!document.getElementById('s-held').classList.contains('hidden')")
        self.assertEqual(key_changes(ctl.writes(inject), BTN_LEFT), [])
        page.js("(document.getElementById('s-held').scrollIntoView({block: 'nearest'}), 0)")
        self.shot(p, "held-back")
        # Off the program's windows its clicks go out and reach the X server (each write returns once it has).
        move_pointer_off(p.main_window())
        wait_for("clicks on the desktop", lambda: key_changes(ctl.writes(inject), BTN_LEFT).count(1) >= 2)
        self.status_is(p, "the clicker still running after its clicks went out",
                       lambda s: s["autoClicking"] and not s["heldBack"]["auto"])
        self.person_stops(p, page, "#s-start", "auto", lambda s: s["autoClicking"])
        _, nodes = self.stop_and_read(p)
        self.assertEqual(key_changes(nodes[inject]["batches"], BTN_LEFT)[-1], 0, "the button ends released")

    def person_stops(self, p, page, selector, tool, running):
        page.wait_text(selector, lambda t: "Stop" in t, "the Stop button")
        self.persons_click(page, selector)
        self.status_is(p, "the person's Stop to stop it", lambda s: not running(s))

    def test_start_presses_keys_until_the_persons_stop(self):
        p, page, ctl, inject = self.deliver("own-keys")
        target = Target(pt.WORK)
        self.addCleanup(target.close)
        self.assertEqual(p.status()["keySpamTargets"], ["Space"])
        page.click("#k-start")
        # Start keeps the keyboard focus, so Space would press it: held back while the window has the focus.
        self.held(p, "the spammer running with its keys held back", "keys", lambda s: s["keySpamming"], inject,
                  KEY_SPACE)
        page.wait_js("the page to say why no key is pressed", "!document.getElementById('k-held').classList.contains('hidden')")
        self.assertEqual(key_changes(ctl.writes(inject), KEY_SPACE), [])
        page.js("(document.getElementById('k-held').scrollIntoView({block: 'nearest'}), 0)")
        self.shot(p, "held-back")
        # The person clicks into the window the keys are for: they go there.
        target.focus()
        wait_for("Space in the other window", lambda: target.keys("space").count("press") >= 2)
        self.status_is(p, "the spammer still running after its keys went out",
                       lambda s: s["keySpamming"] and not s["heldBack"]["keys"])
        self.person_stops(p, page, "#k-start", "keys", lambda s: s["keySpamming"])
        _, nodes = self.stop_and_read(p)
        self.assertEqual(key_changes(nodes[inject]["batches"], KEY_SPACE)[-1], 0, "Space ends released")

    def test_play_types_until_the_persons_stop(self):
        target = Target(pt.WORK)
        self.addCleanup(target.close)
        events = [line for i in range(4 * self.SPACE_MACRO_SECONDS)
                  for line in ("3,%.2f,0,0,0,32,1,0" % (i / 4), "3,%.2f,0,0,0,32,0,0" % (i / 4 + 0.05))]
        p, page, ctl, inject = self.play_prepared("own-play", events)
        self.held(p, "the macro playing with its keys held back", "play", lambda s: s["state"] == "Playing", inject,
                  KEY_SPACE)
        page.wait_text("#t-state", lambda t: "waiting to press Space" in t, "the page to say why no key is pressed")
        self.assertEqual(key_changes(ctl.writes(inject), KEY_SPACE), [])
        page.js("(document.getElementById('t-state').scrollIntoView({block: 'nearest'}), 0)")
        self.shot(p, "held-back")
        target.focus()
        wait_for("Space in the other window", lambda: target.keys("space").count("press") >= 2)
        self.status_is(p, "the macro still playing after its keys went out",
                       lambda s: s["state"] == "Playing" and not s["heldBack"]["play"])
        self.person_stops(p, page, "#t-play", "play", lambda s: s["state"] == "Playing")
        _, nodes = self.stop_and_read(p)
        self.assertEqual(key_changes(nodes[inject]["batches"], KEY_SPACE)[-1], 0, "Space ends released")

    def deliver_with_profiles(self, case, profiles):
        """deliver() with the profiles given as (name, [event lines]), the first one current."""
        home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
        first = self.program("pages-%s-prepare" % case, home=home).start()
        first.wait_main_page()
        self.assertEqual(first.stop(), 0)
        settings_line = first.read("session.dat").splitlines()[0]
        with open(first.path("session.dat"), "w") as f:
            f.write(settings_line + "\nCURRENT:0\n" + "".join("PROFILE:%s\n" % name + "".join(e + "\n" for e in events)
                                                              for name, events in profiles))
        return self.deliver(case, home=home)

    def play_prepared(self, case, events):
        """Starts the program with a profile of the given event lines and Play pressed on the page."""
        p, page, ctl, inject = self.deliver_with_profiles(case, [("Default Tracking Profile", events)])
        page.click("#t-play")
        return p, page, ctl, inject

    def test_the_clicker_holds_back_over_the_profile_menu(self):
        """The page's profile menu is open with the pointer on another profile, and the clicker starts by its
        hotkey: the menu is a window of the program's own (a pop-up, which the window manager never frames), so
        its clicks are held back and the profile stays."""
        p, page, ctl, inject = self.deliver_with_profiles(
            "own-menu", [("Default Tracking Profile", []), ("With Events", ["3,0.1,0,0,0,65,1,0", "3,0.2,0,0,0,65,0,0"])])
        before = set(page.shown_windows())
        page.click("#p-select")
        menu = wait_for("the profile menu", lambda: (set(page.shown_windows()) - before) or None, 20).pop()
        x, y, w, h = pt.geometry(menu)
        move_pointer(x + w // 2, y + h * 3 // 4)  # on the second profile
        self.shot(p, "menu-open")
        ctl.press(KEYBOARD, pt.KEY_F6)
        self.held(p, "the clicker running with its clicks held back", "auto", lambda s: s["autoClicking"], inject,
                  BTN_LEFT)
        self.assertEqual(key_changes(ctl.writes(inject), BTN_LEFT), [])
        self.assertEqual(p.status()["profiles"]["current"], 0)
        ctl.press(KEYBOARD, pt.KEY_F6)
        self.status_is(p, "the clicker stopped", lambda s: not s["autoClicking"])
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=pt.scaled(10))
        wait_for("the menu closed", lambda: menu not in page.shown_windows(), 20)
        self.assertEqual(p.status()["profiles"]["current"], 0, "the profile stays")
        self.stop_and_read(p)

    def test_a_macro_never_sends_part_of_a_chord(self):
        """Ctrl, a click into the other program, S, Ctrl up, then A: started by Play, the page has the focus. The
        run waits at Ctrl (the page says so) and, once the person gives the other program the focus, goes on from
        there: the other program gets Ctrl+S and then a plain A, every key of the macro."""
        target = Target(pt.WORK)
        self.addCleanup(target.close)
        x, y, w, h = pt.geometry(target.window)
        cx, cy = x + w // 2, y + h // 2
        ctrl, s_key, a_key = 17, 83, 65
        events = ["3,0.00,0,0,0,%d,1,0" % ctrl,
                  "2,0.10,%d,%d,2,0,0,0" % (cx, cy), "2,0.15,%d,%d,4,0,0,0" % (cx, cy),
                  "3,0.30,0,0,0,%d,1,0" % s_key, "3,0.35,0,0,0,%d,0,0" % s_key, "3,0.40,0,0,0,%d,0,0" % ctrl,
                  "3,0.50,0,0,0,%d,1,0" % a_key, "3,0.55,0,0,0,%d,0,0" % a_key]
        p, page, ctl, inject = self.play_prepared("own-chord", events)
        self.status_is(p, "the run waiting at Ctrl", lambda s: s["state"] == "Playing" and s["playWaitsFor"] == "Ctrl")
        page.wait_text("#t-state", lambda t: "waiting to press Ctrl" in t, "the page to say what the run waits for")
        self.assertEqual(key_changes(ctl.writes(inject), KEY_LEFTCTRL), [], "nothing sent while the page has the focus")
        page.js("(document.getElementById('t-state').scrollIntoView({block: 'nearest'}), 0)")
        self.shot(p, "waiting")
        target.focus()
        self.status_is(p, "the run to end", lambda s: s["state"] != "Playing")
        wait_for("A in the other window", lambda: ("a", "release", "-") in target.key_log())
        got = [k for k in target.key_log() if k[0] in ("Control_L", "s", "a")]
        self.assertEqual(got, [("Control_L", "press", "-"), ("s", "press", "ctrl"), ("s", "release", "ctrl"),
                               ("Control_L", "release", "ctrl"), ("a", "press", "-"), ("a", "release", "-")])
        clicks = [l for l in target.lines() if l.startswith("button 1 ")]
        self.assertTrue(clicks and clicks[-1] == "button 1 release", clicks)
        _, nodes = self.stop_and_read(p)


class OwnWindowSway(PagesTest):
    """The same on a headless sway, a Wayland desktop whose back end cannot say which window lies at a point: the
    program's windows hear the pointer enter and leave them, and the clicker holds its clicks back while the
    pointer is over one; the key spammer holds its keys back while one has the keyboard focus. The seat is given a
    pointer and a keyboard as a person's give it (the harness's seat devices), and the test moves the seat's cursor
    and focus with swaymsg; the clicks and keys are read on the fake inject device."""

    def swaymsg(self, *args):
        out = subprocess.run(["swaymsg", "-r"] + list(args), capture_output=True, text=True, timeout=pt.scaled(10))
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)

    def give_the_seat_devices(self):
        proc = subprocess.Popen([ARGS.seat_devices], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        def end():
            proc.stdin.close()
            proc.wait(pt.scaled(10))
        self.addCleanup(end)
        # It prints READY once the desktop has the devices, or ends with its reason.
        self.assertEqual(proc.stdout.readline().strip(), "READY")

    def cursor_to(self, ctl, x, y, ours):
        """Moves the seat's cursor, and waits for the program to have heard whether it is over its window."""
        self.assertTrue(all(r["success"] for r in self.swaymsg("seat", "seat0", "cursor", "set", str(x), str(y))))
        wait_for("the program to hear the pointer is %s its window" % ("over" if ours else "off"),
                 lambda: ctl.ask("own %d %d" % (x, y))[0].split()[1] == ("1" if ours else "0"))

    def focus_output(self, ctl, name, ours):
        """Gives the output's workspace the focus, and waits for the program to have heard whether its window has it."""
        self.swaymsg("focus", "output", name)
        wait_for("the program to hear its window %s the focus" % ("has" if ours else "lost"),
                 lambda: ctl.ask("own 0 0")[0].split()[2] == ("1" if ours else "0"))

    def window_rect(self, pid):
        """The place of the process's shown window on the desktop, from sway's own tree."""
        def find(node):
            if node.get("pid") == pid and node.get("visible"):
                return node["rect"]
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = find(child)
                if found:
                    return found
            return None
        return wait_for("the main window in sway's tree", lambda: find(self.swaymsg("-t", "get_tree")), 20)

    def start_beside_an_empty_output(self, case):
        """The program on a desktop of two outputs, its window on one: (program, page, control, inject device, a
        point inside the window, a point on the other output, that output's name and the window's)."""
        self.give_the_seat_devices()
        # Once per desktop: the tests of the group share it.
        if len(self.swaymsg("-t", "get_outputs")) < 2:
            self.swaymsg("create_output")
        wait_for("the second output", lambda: len(self.swaymsg("-t", "get_outputs")) == 2, 20)
        p, page = self.start(case)
        ctl = page.ctl
        inject = wait_for("the inject device", lambda: ctl.nodes("bwc-inject"))[0]
        wait_for("the keyboard grabbed", lambda: ctl.ask("grabbed %d" % KEYBOARD) == ["yes"])
        window = self.window_rect(p.proc.pid)
        inside = (window["x"] + window["width"] // 2, window["y"] + window["height"] // 2)
        outputs = self.swaymsg("-t", "get_outputs")
        holds = lambda o: o["rect"]["x"] <= inside[0] < o["rect"]["x"] + o["rect"]["width"]  # noqa: E731
        ours = next(o for o in outputs if holds(o))
        other = next(o for o in outputs if not holds(o))
        outside = (other["rect"]["x"] + other["rect"]["width"] // 2, other["rect"]["y"] + other["rect"]["height"] // 2)
        return p, page, ctl, inject, inside, outside, other["name"], ours["name"]

    def test_the_clicker_holds_back_while_the_pointer_is_over_the_window(self):
        p, page, ctl, inject, inside, outside, _, _ = self.start_beside_an_empty_output("own-sway")

        self.cursor_to(ctl, *inside, True)
        ctl.press(KEYBOARD, pt.KEY_F6)
        OwnWindow.held(self, p, "the clicker running with its clicks held back", "auto", lambda s: s["autoClicking"],
                       inject, BTN_LEFT)
        self.assertEqual(key_changes(ctl.writes(inject), BTN_LEFT), [])
        self.cursor_to(ctl, *outside, False)
        wait_for("clicks off the window", lambda: key_changes(ctl.writes(inject), BTN_LEFT).count(1) >= 2)
        self.status_is(p, "the clicker running with its clicks going out",
                       lambda s: s["autoClicking"] and not s["heldBack"]["auto"])
        # Back over the window: held back again, with the button up.
        self.cursor_to(ctl, *inside, True)
        self.status_is(p, "the clicks held back again", lambda s: s["autoClicking"] and s["heldBack"]["auto"])
        self.assertEqual(key_changes(ctl.writes(inject), BTN_LEFT)[-1], 0)
        ctl.press(KEYBOARD, pt.KEY_F6)
        self.status_is(p, "the clicker stopped", lambda s: not s["autoClicking"])
        _, nodes = self.stop_and_read(p)
        self.assertEqual(key_changes(nodes[inject]["batches"], BTN_LEFT)[-1], 0, "the button ends released")

    def test_the_spammer_holds_back_while_the_window_has_the_focus(self):
        p, page, ctl, inject, _, _, other, ours = self.start_beside_an_empty_output("own-sway-keys")
        self.assertEqual(p.status()["keySpamTargets"], ["Space"])
        self.focus_output(ctl, ours, True)
        ctl.press(KEYBOARD, KEY_F9)
        OwnWindow.held(self, p, "the spammer running with its keys held back", "keys", lambda s: s["keySpamming"],
                       inject, KEY_SPACE)
        self.assertEqual(key_changes(ctl.writes(inject), KEY_SPACE), [])
        self.focus_output(ctl, other, False)
        wait_for("Space sent once the focus is elsewhere", lambda: key_changes(ctl.writes(inject), KEY_SPACE).count(1) >= 2)
        self.status_is(p, "the spammer running with its keys going out",
                       lambda s: s["keySpamming"] and not s["heldBack"]["keys"])
        self.focus_output(ctl, ours, True)
        self.status_is(p, "the keys held back again", lambda s: s["keySpamming"] and s["heldBack"]["keys"])
        self.assertEqual(key_changes(ctl.writes(inject), KEY_SPACE)[-1], 0)
        ctl.press(KEYBOARD, KEY_F9)
        self.status_is(p, "the spammer stopped", lambda s: not s["keySpamming"])
        _, nodes = self.stop_and_read(p)
        self.assertEqual(key_changes(nodes[inject]["batches"], KEY_SPACE)[-1], 0, "Space ends released")


class Hotkeys(PagesTest):
    """The hotkey chooser says what a caught key would do before it is kept: a key another hotkey has (and which one
    a press then acts on), a modifier alone, a key people type with, the button people click with; the person keeps
    it or chooses again. A key that needs no word is kept at once."""

    KEY_ESC, KEY_LEFTSHIFT, KEY_F10, KEY_CALC = 1, 42, 68, 140
    # name, chooser, device and code pressed, the proposal the program holds, the words beside the chooser
    CASES = [
        ("clicker-on-the-record-key", "#panel-spammer [data-reassign=auto]", KEYBOARD, pt.KEY_F8,
         {"for": "auto", "key": "F8", "use": "", "shares": ["rec"], "wins": "rec"},
         "F8 is already the Record hotkey, which comes first: F8 would go on to start and stop recording, not start "
         "and stop the auto clicker."),
        ("record-on-the-clicker-key", "#panel-tracker [data-reassign=rec]", KEYBOARD, pt.KEY_F6,
         {"for": "rec", "key": "F6", "use": "", "shares": ["auto"], "wins": "rec"},
         "F6 is also the Clicker hotkey. It would start and stop recording, and Clicker would have no key that works."),
        # The hotkey lock is on by default: the unlock key comes first of all.
        ("clicker-on-the-unlock-key", "#panel-spammer [data-reassign=auto]", KEYBOARD, KEY_F10,
         {"for": "auto", "key": "F10", "use": "", "shares": ["unlock"], "wins": "unlock", "winsLockOn": "unlock"},
         "F10 is already the Unlock hotkey, which comes first: F10 would go on to lock and unlock the other "
         "hotkeys, not start and stop the auto clicker."),
        ("a-modifier-alone", "#panel-spammer [data-reassign=auto]", KEYBOARD, KEY_LEFTSHIFT,
         {"for": "auto", "key": "Shift", "use": "modifier", "shares": [], "wins": "auto"},
         "Shift is a modifier. While Brindlewoxcast runs, no other program gets it"),
        ("a-letter", "#panel-keyspam [data-reassign=keyspamhotkey]", KEYBOARD, KEY_A,
         {"for": "keyspamhotkey", "key": "A", "use": "typing", "shares": [], "wins": "keyspamhotkey"},
         "A is a key people type with. While Brindlewoxcast runs, no other program gets it."),
        # Keys the desktop acts on: the screenshot key and a media key, which the chooser once kept without a word
        # (Print Screen) or never caught (Play/Pause).
        ("print-screen", "#panel-spammer [data-reassign=auto]", KEYBOARD, 99,
         {"for": "auto", "key": "Print Screen", "use": "desktop", "shares": [], "wins": "auto"},
         "Print Screen is a key the desktop acts on"),
        ("play-pause", "#panel-spammer [data-reassign=auto]", KEYBOARD, 164,
         {"for": "auto", "key": "Play/Pause", "use": "desktop", "shares": [], "wins": "auto"},
         "Play/Pause is a key the desktop acts on"),
        # A key the key table gives no use, which the desktops' bindings data has bound alone (Qt's text fields
        # open their menu on it).
        ("the-menu-key", "#panel-spammer [data-reassign=auto]", KEYBOARD, 127,
         {"for": "auto", "key": "Menu", "use": "desktop", "shares": [], "wins": "auto"},
         "Menu is a key the desktop acts on"),
        ("the-left-button", "#panel-tracker [data-reassign=play]", MOUSE, BTN_LEFT,
         {"for": "play", "key": "Left Mouse", "use": "button", "shares": [], "wins": "play"},
         "The Left Mouse button is what people click with."),
    ]
    DEFAULTS = {"hkRec": "F8", "hkPlay": "F7", "hkAuto": "F6", "hkKeySpam": "F9", "hkUnlock": "F10"}

    def test_the_chooser_says_what_a_key_would_do_before_it_is_kept(self):
        p, page = self.start("hotkey-words")
        ctl = page.ctl
        wait_for("the keyboard's grab", lambda: ctl.ask("grabbed %d" % KEYBOARD) == ["yes"])
        for name, chooser, device, code, proposal, words in self.CASES:
            with self.subTest(name):
                panel = chooser.split()[0][1:]
                word = proposal["for"]
                page.click(chooser)
                self.status_is(p, "the page to wait for a key", lambda s: s["reassigning"] == word)
                ctl.press(device, code)
                self.status_is(p, "the caught key held back", lambda s: s["proposedKey"] is not None and
                               s["reassigning"] == "")
                held = p.status()
                self.assertEqual({k: held["proposedKey"][k] for k in proposal}, proposal)
                self.assertEqual({k: held[k] for k in self.DEFAULTS}, self.DEFAULTS, "nothing is kept yet")
                text = page.wait_js("the words beside the chooser", "(function () { const b = document.querySelector("
                                    "'#%s .hk-offer span'); return b && b.textContent; })()" % panel)
                self.assertTrue(text.startswith(words), text)
                page.js("document.querySelector('#%s .hk-offer').scrollIntoView({block: 'nearest'})" % panel)
                self.shot(p, name)
                # Choose again: the chooser waits for a key once more, and Esc leaves the hotkey as it was.
                page.click("#%s .hk-offer .again" % panel)
                self.status_is(p, "the chooser waiting again", lambda s: s["reassigning"] == word and
                               s["proposedKey"] is None)
                page.wait_js("the words gone", "!document.querySelector('#%s .hk-offer')" % panel)
                ctl.press(KEYBOARD, self.KEY_ESC)
                self.status_is(p, "the choice cancelled", lambda s: s["reassigning"] == "" and s["proposedKey"] is None
                               and {k: s[k] for k in self.DEFAULTS} == self.DEFAULTS)

        # A key with no key code here (the Calculator key) cannot be a hotkey: the chooser says so and waits on.
        page.click("#panel-spammer [data-reassign=auto]")
        self.status_is(p, "the page to wait for a key", lambda s: s["reassigning"] == "auto")
        ctl.press(KEYBOARD, self.KEY_CALC)
        self.status_is(p, "the key without a code told", lambda s: s["reassignNoCode"] and s["reassigning"] == "auto"
                       and s["proposedKey"] is None)
        page.wait_text("#panel-spammer [data-reassign=auto]", lambda t: t == "Unusable key: press another…",
                       "the chooser to say so")
        self.assertIn("no key code", page.js("document.querySelector('#panel-spammer [data-reassign=auto]').title"))
        self.shot(p, "key-without-code")
        ctl.press(KEYBOARD, self.KEY_ESC)
        self.status_is(p, "the choice cancelled", lambda s: s["reassigning"] == "" and not s["reassignNoCode"]
                       and {k: s[k] for k in self.DEFAULTS} == self.DEFAULTS)

        # Kept: Shift becomes the clicker's hotkey and starts it.
        page.click("#panel-spammer [data-reassign=auto]")
        self.status_is(p, "the page to wait for a key", lambda s: s["reassigning"] == "auto")
        ctl.press(KEYBOARD, self.KEY_LEFTSHIFT)
        self.status_is(p, "Shift held back", lambda s: (s["proposedKey"] or {}).get("key") == "Shift")
        page.click("#panel-spammer .hk-offer .keep")
        self.status_is(p, "Shift kept", lambda s: s["hkAuto"] == "Shift" and s["proposedKey"] is None)
        page.wait_js("the words gone", "!document.querySelector('.hk-offer')")
        ctl.press(KEYBOARD, self.KEY_LEFTSHIFT)
        self.status_is(p, "Shift to start the clicker", lambda s: s["autoClicking"])
        ctl.press(KEYBOARD, self.KEY_LEFTSHIFT)
        self.status_is(p, "Shift to stop the clicker", lambda s: not s["autoClicking"])
        # A key that needs no word is kept at once.
        page.click("#panel-spammer [data-reassign=auto]")
        self.status_is(p, "the page to wait for a key", lambda s: s["reassigning"] == "auto")
        ctl.press(KEYBOARD, KEY_F2)
        self.status_is(p, "F2 kept at once", lambda s: s["hkAuto"] == "F2" and s["proposedKey"] is None)
        self.assertEqual(p.stop(), 0, p.output())


GROUPS = {"boot": Boot, "clicker": Clicker, "keyspam": KeySpam, "tracker": Tracker, "profiles": Profiles,
          "settings": Settings, "ownwindow": OwnWindow, "hotkeys": Hotkeys, "ownsway": OwnWindowSway}


def cpu_ticks(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def webkit_children(pids):
    """{"web": [...], "network": [...]}: the WebKit web and network processes started by any of the given pids."""
    parts = {"web": [], "network": []}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            text = open("/proc/%s/stat" % entry).read()
        except OSError:
            continue
        comm = text[text.index("(") + 1:text.rindex(")")]
        if int(text.rsplit(")", 1)[1].split()[1]) not in pids:
            continue
        if comm.startswith("WebKitWebProces"):
            parts["web"].append(int(entry))
        elif comm.startswith("WebKitNetworkPr"):
            parts["network"].append(int(entry))
    return parts


def web_processes(pid):
    return webkit_children({pid})["web"]


def measure_idle(seconds):
    """Prints the CPU the idle program uses with its main page polling: the main process and its web process."""
    p = pt.Program("pages-idle").start()
    try:
        p.wait_main_page()
        time.sleep(3)  # past the start-up work
        web = wait_for("the web process", lambda: web_processes(p.proc.pid))
        pids = [p.proc.pid] + web
        polls_before = os.stat(p.path("status.txt")).st_mtime_ns
        before = [cpu_ticks(x) for x in pids]
        started = time.monotonic()
        time.sleep(seconds)
        took = time.monotonic() - started
        after = [cpu_ticks(x) for x in pids]
        polled = os.stat(p.path("status.txt")).st_mtime_ns != polls_before
        hz = os.sysconf("SC_CLK_TCK")
        used = [(a - b) / hz for a, b in zip(after, before)]
        print("idle over %.0f s with the main page polling%s: main process %.2f s CPU (%.2f %%), web process %.2f s "
              "(%.2f %%), together %.2f %% of one core" % (took, "" if polled else " (NO POLL SEEN)", used[0],
                                                          100 * used[0] / took, sum(used[1:]), 100 * sum(used[1:]) / took,
                                                          100 * sum(used) / took))
        p.stop()
    finally:
        p.kill()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--idle", type=float, default=30)
    parser.add_argument("--seat-devices", help="the harness's seat devices (tests on sway)")
    parser.add_argument("group", choices=sorted(GROUPS) + ["idle"])
    parser.add_argument("tests", nargs="*", help="test names of the group (all when none)")
    ARGS = parser.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        print("page tests need the private desktop: run them through tests/harness/run_desktop.sh --wm --dbus")
        return 2
    pt.WORK = tempfile.mkdtemp(prefix="bwc-pages-", dir=os.environ.get("BWC_HARNESS_TMP"))
    pt.ARGS = types.SimpleNamespace(shots=ARGS.shots, app=None)
    try:
        pt.ARGS.app = pt.make_app_copy(ARGS.exe, os.path.join(pt.WORK, "app"))
        if ARGS.group == "idle":
            measure_idle(ARGS.idle)
            return 0
        return pt.run_test_class(GROUPS[ARGS.group], ARGS.tests)
    finally:
        shutil.rmtree(pt.WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
