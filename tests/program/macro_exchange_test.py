#!/usr/bin/python3
"""Macro files in the real program: the dialog of a held-back import answered with real clicks and keys, imports
and exports through GTK's own file choosers, and what the program keeps afterwards (status.txt, session.dat).
The test build runs inside the private desktop of run_desktop.sh, as in pages_test.py, whose page probe and
helpers it uses.

Screenshots go to --shots as macros-<case>-<state>.png.

Usage: macro_exchange_test.py --exe <brindlewoxcast-testinput> --shots <folder> <group> [test names]
Groups: dialog (files handed over or named at start), choosers (the open and save choosers), busy (imports
through the open chooser with WebKit's collector made busy), played (held files answered yes and played into a
text field of the test's own).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages_test as pg  # noqa: E402
import program_test as pt  # noqa: E402
from program_test import wait_for  # noqa: E402

ARGS = None
VK_SHIFT, VK_CTRL, VK_ALT, VK_WIN = 16, 17, 18, 91
VK_TAB, VK_ENTER, VK_ESC, VK_DELETE, VK_PRTSC, VK_F4 = 9, 13, 27, 46, 44, 115
VK_SPACE, VK_MENU, VK_SLEEP, VK_F1, VK_F3, VK_MINUS, VK_GRAVE = 32, 93, 95, 112, 114, 189, 192
KEY_LEFTALT, KEY_SYSRQ, KEY_PRINT, KEY_B = 56, 99, 210, 48
EV_KEY = 1


class Keys:
    """Key event lines of a macro file."""

    def __init__(self):
        self.lines = []

    def down(self, vk, t):
        self.lines.append("3,%g,0,0,0,%d,1,0" % (t, vk))
        return self

    def up(self, vk, t):
        self.lines.append("3,%g,0,0,0,%d,0,0" % (t, vk))
        return self

    def tap(self, vk, t):
        return self.down(vk, t).up(vk, t)

    def chord(self, mods, vk, t):
        for m in mods:
            self.down(m, t)
        self.tap(vk, t)
        for m in reversed(mods):
            self.up(m, t)
        return self

    def text(self, name):
        return name + "\n" + "".join(l + "\n" for l in self.lines)


def fourteen_findings():
    """Every finding that can show together (copy-paste and system-keys are hidden by others), in the order the
    dialog lists them: (severity word, time)."""
    k = Keys()
    k.down(VK_WIN, 1).tap(ord("R"), 1.1).up(VK_WIN, 1.2).tap(ord("A"), 2).tap(VK_ENTER, 3)  # Run, Start search
    k.chord([VK_CTRL, VK_SHIFT], VK_ENTER, 4)  # admin approval after Win+R
    k.chord([VK_WIN], ord("X"), 5).tap(ord("I"), 6)  # power menu
    k.chord([VK_CTRL], ord("C"), 7).chord([VK_CTRL], ord("V"), 8).tap(VK_ENTER, 9)  # copy, paste, send
    k.tap(VK_PRTSC, 10).chord([VK_CTRL], ord("V"), 11)  # screenshot and paste
    k.chord([VK_CTRL], ord("A"), 12).tap(VK_DELETE, 13)  # select all, delete
    k.chord([VK_SHIFT], VK_DELETE, 14)  # permanent delete
    k.chord([VK_CTRL], ord("S"), 15)  # ... and save: wipe and save from 12
    k.chord([VK_CTRL], ord("L"), 16).tap(ord("W"), 17).tap(VK_ENTER, 18)  # web address
    for i, c in enumerate("HELLOWOR"):
        k.tap(ord(c), 20 + i * 0.1)
    k.tap(VK_ENTER, 21)  # typing burst (from 17) and Enter
    k.chord([VK_ALT], VK_F4, 25).chord([VK_CTRL], ord("W"), 26)  # close windows
    k.chord([VK_CTRL, VK_SHIFT], VK_ESC, 27)  # task manager
    k.down(VK_ALT, 28).tap(VK_TAB, 28).tap(VK_TAB, 29).tap(VK_TAB, 30).up(VK_ALT, 30)  # switch windows
    order = [("Danger", "1"), ("Danger", "1.1"), ("Danger", "1.1"), ("Danger", "5"), ("Danger", "7"),
             ("Danger", "10"), ("Danger", "12"), ("Danger", "12"), ("Danger", "14"), ("Caution", "16"),
             ("Caution", "17"), ("Caution", "25"), ("Caution", "27"), ("Caution", "28")]
    return k.text("Fourteen"), order


def with_spammer(name, targets, chord, keys):
    """A macro file whose settings line gives the key spammer these targets (in turn, or as a chord) and no repeat
    limit, with the key lines of `keys`."""
    line = ("SETTINGS:0,0,0,100,0,0,1,10,0,0,0,0,0,0,100,1,10,0,0,119,120,0,117,0,0,0,100,0,1,118,82,%s,%d,0,0,0"
            % ("|".join(str(t) for t in targets), 1 if chord else 0))
    return keys.text(name).replace(name + "\n", name + "\n" + line + "\n", 1)


def keys_as_the_desktop_holds_them():
    """Files the keys of which erase work only as the desktop holds and repeats them: (name, text, the dialog's
    text of the finding)."""
    select_all_erase = "Selects everything and deletes it."
    shift_codes = Keys().down(160, 0).down(VK_SHIFT, 0.1).up(VK_SHIFT, 0.2).chord([VK_CTRL], ord("A"), 0.3)
    shift_codes.lines += ["5,1,0,0,0,2,1,0", "5,2,0,0,0,2,0,0"]
    shift_codes.up(160, 3)
    ctrl_codes = Keys().chord([VK_CTRL], ord("A"), 0).down(162, 0.1).down(VK_CTRL, 0.2).up(VK_CTRL, 0.3)
    ctrl_codes.lines += ["5,1,0,0,0,2,1,0", "5,2,0,0,0,2,0,0"]
    ctrl_codes.up(162, 3)
    held = Keys().down(VK_DELETE, 0).down(VK_SHIFT, 0.2).up(VK_SHIFT, 1.9).up(VK_DELETE, 2)
    return [("ShiftCodes", with_spammer("ShiftCodes", [124, 8], False, shift_codes), select_all_erase),
            ("CtrlCodes", with_spammer("CtrlCodes", [124, VK_DELETE], False, ctrl_codes), select_all_erase),
            ("HeldDelete", held.text("HeldDelete"), "Permanently deletes the selection")]


def desktop_keys_held_back():
    """Files whose keys the desktops themselves act on: a text field's context menu, a launcher and a command runner
    beyond the Super key and Alt+F2, typed a key a second, the Sleep key and a text console's restart: (name, text,
    the dialog's text of the finding)."""
    menu_delete = Keys().chord([VK_CTRL], ord("A"), 1).tap(VK_MENU, 2).tap(ord("D"), 3)
    menu_copy = Keys().chord([VK_CTRL], ord("A"), 1).tap(VK_MENU, 2).tap(ord("C"), 3)
    menu_copy.chord([VK_CTRL], ord("V"), 60).tap(VK_ENTER, 61)
    launcher = Keys().chord([VK_ALT], VK_F1, 1)
    for i, c in enumerate("XTERM"):
        launcher.tap(ord(c), 2 + i)
    launcher.tap(VK_ENTER, 8)
    runner = Keys().chord([VK_ALT], VK_SPACE, 1)
    for i, vk in enumerate([ord("R"), ord("M"), VK_SPACE, VK_MINUS, ord("R"), VK_SPACE]):
        runner.tap(vk, 2 + i)
    runner.chord([VK_SHIFT], VK_GRAVE, 8).tap(VK_ENTER, 9)
    console = Keys().chord([VK_CTRL, VK_ALT], VK_F3, 1).chord([VK_CTRL, VK_ALT], VK_DELETE, 2)
    return [("MenuDelete", menu_delete.text("MenuDelete"), "Selects everything and deletes it."),
            ("MenuCopy", menu_copy.text("MenuCopy"), "Copies something, pastes it somewhere else and presses Enter."),
            ("Launcher", launcher.text("Launcher"), "Searches the Start menu and launches whatever it finds."),
            ("Runner", runner.text("Runner"), "Opens the desktop's Run a Command dialog"),
            ("Sleep", Keys().tap(VK_SLEEP, 1).text("Sleep"), "Presses the Sleep or power key"),
            ("Console", console.text("Console"), "Switches to a text console and presses Ctrl+Alt+Delete")]


def caution_only():
    return Keys().down(VK_ALT, 1).tap(VK_TAB, 1).tap(VK_TAB, 2).tap(VK_TAB, 3).up(VK_ALT, 3).text("Tabs")


CLEAN = "Clean\n0,0.5,10,20,0,0,0,0\n3,0.75,0,0,0,65,1,0\n3,0.8,0,0,0,65,0,0\n2,1.25,300,200,2,0,1,0\n"
MCR_REFUSAL = (".mcr files are no longer supported. Re-export that profile as .bwcmacro from whatever version of "
               "Brindlewoxcast created it, then import that instead.")

DIALOG_SHOWN = "!document.getElementById('modal').classList.contains('hidden')"
DIALOG_HIDDEN = "document.getElementById('modal').classList.contains('hidden')"
CHECKS_HIDDEN = "document.getElementById('import-check').classList.contains('hidden')"
# Of the file that was asked about, by its name.
CHANGED = ("\u201cFourteen.bwcmacro\u201d changed after it was checked, so it was not imported. Import it again to have "
           "it checked anew.")


def dialog_for(name):
    return DIALOG_SHOWN + " && document.getElementById('modal-file').textContent === 'File: %s'" % name


def write_large_held(path, mib):
    """A file of `mib` MiB with one finding, a Shift+Delete, before the pointer moves that fill it: held, and as
    many events as its lines can hold."""
    with open(path, "w", encoding="ascii") as f:
        f.write("Large\n3,0,0,0,0,160,1,0\n3,0,0,0,0,46,1,0\n3,0,0,0,0,46,0,0\n3,0,0,0,0,160,0,0\n")
        block = "0,1,0,0,0,0,0,0\n" * 65536
        while f.tell() + len(block) <= mib * (1 << 20):
            f.write(block)
        f.write("0,1,0,0,0,0,0,0\n" * ((int(mib * (1 << 20)) - f.tell()) // 16))
    return path


def rss_mib(pid):
    for row in open("/proc/%d/status" % pid):
        if row.startswith("VmRSS:"):
            return int(row.split()[1]) / 1024.0
    return 0.0


def count_held(page):
    """From now on the page counts the questions of held files it is handed (window.__held)."""
    page.js("(window.__held = 0, window.__shown = window.onPendingMacroImport, window.onPendingMacroImport ="
            " function (o) { window.__held++; window.__shown(o); }, 1)")


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def profiles_of(session):
    """session.dat -> {profile name: [event lines]} and the current index."""
    out, name, current = {}, None, None
    for line in session.splitlines()[1:]:
        if line.startswith("CURRENT:"):
            current = int(line[8:])
        elif line.startswith("PROFILE:"):
            name = line[8:]
            out[name] = []
        elif line.startswith("PROFILESETTINGS:"):
            continue
        elif name is not None:
            out[name].append(line)
    return out, current


class MacroTest(pg.PagesTest):
    def start(self, case, **kw):
        p = self.program(case, **kw).start()
        p.wait_main_page()
        page = pg.Page(p)
        page.wait_first_poll_drawn()
        return p, page

    def names(self, p):
        return (p.status() or {}).get("profiles", {}).get("names")

    def polls(self, p, count):
        """Waits for `count` more status polls of the main page (each rewrites status.txt under a new inode)."""
        def stamp():
            try:
                st = os.stat(p.path("status.txt"))
                return st.st_ino, st.st_mtime_ns
            except OSError:
                return None
        for n in range(count):
            before = stamp()
            wait_for("status poll %d of %d" % (n + 1, count), lambda: p.alive_check() and stamp() != before, 20)

    def dialog(self, page):
        """What the dialog shows: title, and per finding its severity word, its text and the time line."""
        return page.js("""(function () {
            const items = [...document.querySelectorAll('#modal-list li')].map((li) => ({
                sev: li.querySelector('b').textContent, text: li.textContent}));
            const ul = document.getElementById('modal-list');
            return {title: document.getElementById('modal-title').textContent, items: items,
                    scrolls: ul.scrollHeight > ul.clientHeight, focus: document.activeElement.id};
        })()""".replace("\n", " "))

    def pending_now(self, page):
        """The program's own answer to getPendingMacroImport, asked from the page."""
        page.js("(window.__pending = null, window.getPendingMacroImport().then(function (r) {"
                " window.__pending = typeof r === 'string' ? r : JSON.stringify(r); }), 1)")
        return page.wait_js("the pending answer", "window.__pending")

    def hand_over(self, first, *paths):
        second = self.program("macros-second-%d" % time.monotonic_ns(), home=first.home, control=False,
                              args=list(paths))
        code, out = second.run(timeout=20)
        self.assertEqual(code, 0, out)


class Dialog(MacroTest):
    """Files handed over by a second start or named at start: a held-back import opens the dialog, which only
    a person's answer closes."""

    def test_handed_over_risky_macro_cancel_then_confirm(self):
        first, page = self.start("macros-handover")
        text, order = fourteen_findings()
        risky = write(first.home, "Fourteen.bwcmacro", text)
        names = self.names(first)

        self.hand_over(first, risky)
        page.wait_js("the dialog", DIALOG_SHOWN)
        d = self.dialog(page)
        self.assertTrue(d["title"].startswith("Danger"), d["title"])
        self.assertEqual([(i["sev"], i["text"].rsplit(" at ", 1)[1].split(" ")[0]) for i in d["items"]], order)
        self.assertIn("Opens the Windows Run box, types something and presses Enter.", d["items"][1]["text"] +
                      d["items"][2]["text"])
        self.assertTrue(d["scrolls"], "14 findings at 420 by 560 scroll inside the dialog")
        self.assertEqual(d["focus"], "modal-cancel")
        page.point("#modal-ok")  # both answers stay on screen and uncovered
        self.shot(first, "danger-14")
        # Nothing was added while the question is open, and the dialog does not close by itself: judged after two
        # more polls of the page, each a chance for a wrongly added profile to show.
        self.polls(first, 2)
        self.assertTrue(page.js(DIALOG_SHOWN))
        self.assertEqual(self.names(first), names)

        page.click("#modal-cancel")
        page.wait_js("the dialog to close", DIALOG_HIDDEN)
        self.assertEqual(self.pending_now(page), '{"outcome":"none"}')
        self.status_is(first, "a poll after the answer", lambda s: s["profiles"]["names"] == names)

        # Again, and this time imported.
        self.hand_over(first, risky)
        page.wait_js("the dialog", DIALOG_SHOWN)
        page.click("#modal-ok")
        page.wait_js("the dialog to close", DIALOG_HIDDEN)
        self.status_is(first, "the imported profile as current",
                       lambda s: s["profiles"]["currentName"] == "Fourteen" and s["count"] == len(text.splitlines()) - 1)
        page.wait_text("#top-profile", lambda t: t == "Fourteen", "the name in the top bar")
        self.shot(first, "after-confirm")
        session, _ = self.stop_and_read(first)
        profiles, current = profiles_of(session)
        self.assertEqual(list(profiles)[current], "Fourteen")
        self.assertEqual(list(profiles).count("Fourteen"), 1)

    def test_two_held_files_handed_over_together_are_two_questions_each_named(self):
        first, page = self.start("macros-two-held")
        names = self.names(first)
        text, _ = fourteen_findings()
        fourteen = write(first.home, "Fourteen.bwcmacro", text)
        tabs = write(first.home, "Tabs.bwcmacro", caution_only())
        self.hand_over(first, fourteen, tabs)
        page.wait_js("the first question", DIALOG_SHOWN + " && document.getElementById('modal-file').textContent"
                     " === 'File: Fourteen.bwcmacro'")
        self.assertTrue(self.dialog(page)["title"].startswith("Danger"))
        # Both wait, each with its own id; the one asked is the oldest.
        oldest = json.loads(self.pending_now(page))
        self.assertEqual(oldest["file"], "Fourteen.bwcmacro")
        self.assertEqual(page.js("window.bwcPage.state.pendingImportId"), oldest["pendingId"])
        self.shot(first, "first-question")
        page.keys("Escape")
        # The second question follows by itself, naming its own file, and accepting it imports that file only.
        page.wait_js("the second question", DIALOG_SHOWN + " && document.getElementById('modal-file').textContent"
                     " === 'File: Tabs.bwcmacro'")
        d = self.dialog(page)
        self.assertTrue(d["title"].startswith("Caution"), d["title"])
        self.assertIn("Switches between your open windows", d["items"][0]["text"])
        self.assertNotEqual(page.js("window.bwcPage.state.pendingImportId"), oldest["pendingId"])
        self.shot(first, "second-question")
        page.click("#modal-ok")
        page.wait_js("the dialog to close", DIALOG_HIDDEN)
        self.status_is(first, "only the accepted file imported",
                       lambda s: s["profiles"]["names"] == names + ["Tabs"])
        self.assertEqual(self.pending_now(page), '{"outcome":"none"}')
        session, _ = self.stop_and_read(first)
        self.assertEqual(list(profiles_of(session)[0]), names + ["Tabs"])

    def test_a_check_in_progress_stops_on_cancel_and_on_sigterm(self):
        first, page = self.start("macros-large-cancel")
        names = self.names(first)
        big = os.path.join(first.home, "Typing.bwcmacro")
        with open(big, "w", encoding="ascii") as f:
            f.write("Typing\n")
            line = "".join("3,%d.%03d,0,0,0,%d,1,0\n3,%d.%03d,0,0,0,%d,0,0\n" % (i // 1000, i % 1000, 65 + i % 26,
                                                                             i // 1000, i % 1000, 65 + i % 26)
                           for i in range(2000))
            while f.tell() < 96 << 20:
                f.write(line)
        checking = ("[...document.querySelectorAll('#import-check .import-row .import-name')]"
                    ".some((e) => e.textContent.startsWith('Checking Typing.bwcmacro'))")
        self.hand_over(first, big)
        page.wait_js("the scan under way", checking, timeout=60)
        self.shot(first, "checking")
        page.click("#import-check .import-row button")
        page.wait_js("the box hidden", "document.getElementById('import-check').classList.contains('hidden')")
        self.status_is(first, "nothing imported", lambda s: s["profiles"]["names"] == names)
        # Again, and the program is ended while the file is checked: it ends, and keeps what it had.
        self.hand_over(first, big)
        page.wait_js("the scan under way again", checking, timeout=60)
        session, _ = self.stop_and_read(first)
        self.assertEqual(list(profiles_of(session)[0]), names)

    def test_six_large_held_files_take_no_more_memory_than_one(self):
        first, page = self.start("macros-six-held")
        names = self.names(first)
        large = write_large_held(os.path.join(first.home, "Held1.bwcmacro"), 47.5)
        paths = [large]
        for i in range(2, 7):
            paths.append(os.path.join(first.home, "Held%d.bwcmacro" % i))
            os.link(large, paths[-1])  # six files by name, one on disk
        count_held(page)
        self.hand_over(first, paths[0])
        page.wait_js("the first file held", "window.__held === 1", timeout=120)
        page.wait_js("its check over", CHECKS_HIDDEN)
        one = rss_mib(first.proc.pid)
        self.hand_over(first, *paths[1:])
        page.wait_js("six files held", "window.__held === 6", timeout=300)
        page.wait_js("their checks over", CHECKS_HIDDEN)
        six = rss_mib(first.proc.pid)
        print("memory of the program (RSS): one 47.5 MiB file held %.0f MiB, six held %.0f MiB (%+.0f MiB)" %
              (one, six, six - one))
        self.assertLess(six - one, 150, "six held files took %.0f MiB more than one" % (six - one))
        # Each asks its own question in turn, naming its file; none was imported.
        for i in range(1, 7):
            page.wait_js("the question of Held%d" % i, dialog_for("Held%d.bwcmacro" % i))
            if i == 1:
                self.shot(first, "six-held-first-question")
            page.keys("Escape")
        page.wait_js("the dialog to close", DIALOG_HIDDEN)
        self.assertEqual(self.pending_now(page), '{"outcome":"none"}')
        self.status_is(first, "nothing imported", lambda s: s["profiles"]["names"] == names)
        self.stop_and_read(first)

    def test_a_held_file_changed_before_the_yes_is_refused_and_one_renamed_over_imports_what_was_asked(self):
        first, page = self.start("macros-changed")
        names = self.names(first)
        text, _ = fourteen_findings()
        # Changed in place, through the file held: refused with what to do.
        appended = write(first.home, "Fourteen.bwcmacro", text)
        self.hand_over(first, appended)
        page.wait_js("the dialog", dialog_for("Fourteen.bwcmacro"))
        with open(appended, "a", encoding="ascii") as f:
            f.write("3,40,0,0,0,91,1,0\n3,40,0,0,0,82,1,0\n")
        page.click("#modal-ok")
        page.wait_text("#toasts", lambda t: CHANGED in t, "the refusal")
        self.shot(first, "changed-refused")
        self.status_is(first, "nothing imported", lambda s: s["profiles"]["names"] == names)
        # Another file renamed over its name: the file the person was asked about is the one imported.
        renamed = write(first.home, "Tabs.bwcmacro", caution_only())
        self.hand_over(first, renamed)
        page.wait_js("the dialog", dialog_for("Tabs.bwcmacro"))
        os.rename(write(first.home, "Other.bwcmacro", CLEAN), renamed)
        page.click("#modal-ok")
        self.status_is(first, "the file asked about imported", lambda s: s["profiles"]["names"] == names + ["Tabs"])
        session, _ = self.stop_and_read(first)
        self.assertEqual(profiles_of(session)[0]["Tabs"], caution_only().splitlines()[1:])

    def held_back_one_by_one(self, case, files):
        """Hands each file over in turn: each is held with a danger question naming it and the finding, and its
        cancel imports nothing."""
        first, page = self.start(case)
        names = self.names(first)
        for name, text, finding in files:
            self.hand_over(first, write(first.home, name + ".bwcmacro", text))
            page.wait_js("the dialog for " + name, DIALOG_SHOWN + " && document.getElementById('modal-file')"
                         ".textContent === 'File: %s.bwcmacro'" % name)
            d = self.dialog(page)
            self.assertTrue(d["title"].startswith("Danger"), (name, d["title"]))
            self.assertTrue(any(finding in i["text"] for i in d["items"]), (name, d["items"]))
            self.shot(first, "held-" + name)
            page.click("#modal-cancel")
            page.wait_js("the dialog to close", DIALOG_HIDDEN)
            self.status_is(first, "nothing imported", lambda s: s["profiles"]["names"] == names)
        self.stop_and_read(first)

    def test_keys_held_as_the_desktop_holds_them_are_held_back(self):
        self.held_back_one_by_one("macros-held-keys", keys_as_the_desktop_holds_them())

    def test_keys_the_desktops_act_on_are_held_back(self):
        self.held_back_one_by_one("macros-desktop-keys", desktop_keys_held_back())

    def test_a_playback_never_puts_sysrq_on_the_device(self):
        """Alt, Print Screen and B, in the macro and as the key spammer's chord that the macro starts: the device
        cannot carry the kernel's SysRq, and gets Print."""
        first, page = self.start("macros-sysrq")
        ctl = first.control()
        inject = wait_for("the inject device", lambda: ctl.nodes("bwc-inject"))[0]
        can = [int(c) for c in ctl.ask("keys %d" % inject)[0].split()[1:]]
        self.assertIn(KEY_LEFTALT, can)
        self.assertIn(KEY_PRINT, can)
        self.assertNotIn(KEY_SYSRQ, can)
        keys = Keys().down(VK_ALT, 0).down(VK_PRTSC, 0.1).tap(ord("B"), 0.2).up(VK_PRTSC, 0.3).up(VK_ALT, 0.4)
        keys.lines += ["5,0.5,0,0,0,2,1,0", "5,1.5,0,0,0,2,0,0"]  # the spammer, on for a second
        self.hand_over(first, write(first.home, "SysRq.bwcmacro",
                                    with_spammer("SysRq", [VK_ALT, VK_PRTSC, ord("B")], True, keys)))
        self.status_is(first, "the file imported at once as current",
                       lambda s: s["profiles"]["currentName"] == "SysRq")

        def prints():
            return [t for t, events in ctl.writes(inject) for (ty, c, v) in events
                    if ty == EV_KEY and c == KEY_PRINT and v == 1]
        # Started as a person does, with the player's hotkey from the window the keys are for: keys sent while
        # one of this program's windows has the focus are held back.
        target = pg.Target(pt.WORK)
        self.addCleanup(target.close)
        target.focus()
        ctl.press(pg.KEYBOARD, pg.KEY_F7)
        # The macro's own press, then at least one of the spammer's ticks.
        wait_for("the macro's Print and a tick's", lambda: len(prints()) >= 2, 20)
        self.status_is(first, "the playback and the spammer ended",
                       lambda s: s.get("state") == "Idle" and s.get("keySpamming") is False)
        self.shot(first, "sysrq-played")
        batches = ctl.writes(inject)
        sent = [(c, v) for t, events in batches for (ty, c, v) in events if ty == EV_KEY]
        self.assertNotIn(KEY_SYSRQ, [c for c, v in sent])
        self.assertIn((KEY_LEFTALT, 1), sent)
        self.assertIn((KEY_B, 1), sent)
        _, nodes = self.stop_and_read(first)
        for n in nodes.values():
            if n["phys"] == "bwc-inject":
                self.assertNotIn(KEY_SYSRQ, [c for t, events in n["batches"] for (ty, c, v) in events])

    def test_risky_file_named_at_start_waits_for_the_page(self):
        home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
        text, order = fourteen_findings()
        risky = write(home, "Fourteen.bwcmacro", text)
        p, page = self.start("macros-at-start", home=home, args=[risky])
        page.wait_js("the dialog", DIALOG_SHOWN)
        self.assertEqual(len(self.dialog(page)["items"]), len(order))
        self.assertNotIn("Fourteen", self.names(p))
        page.click("#modal-ok")
        self.status_is(p, "the imported profile as current", lambda s: s["profiles"]["currentName"] == "Fourteen")
        self.stop_and_read(p)


class TextField:
    """A GTK 3 text field of the test's own (text_field.py), where a played macro's keys and buttons land; it logs
    its text at every change."""

    def __init__(self, folder, text):
        self.log = os.path.join(folder, "field-%d.log" % time.monotonic_ns())
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                        "text_field.py"), self.log, text])

        def ready():
            assert self.proc.poll() is None, "the field's program ended with %s" % self.proc.returncode
            return next((l for l in self.lines() if l.startswith("ready ")), None)
        line = wait_for("the text field", ready, 20).split()
        self.window = int(line[1])
        x, y, w, h = (int(v) for v in line[2:6])
        self.middle = (x + w // 2, y + h // 2)

    def lines(self):
        return (pt.read_text(self.log) or "").splitlines()

    def texts(self):
        """Every text the field had, in order, from its first change on."""
        return [json.loads(l[5:]) for l in self.lines() if l.startswith("text ")]

    def sent(self):
        return [json.loads(l[5:]) for l in self.lines() if l.startswith("sent ")]

    def focus(self):
        subprocess.run(["xdotool", "windowactivate", "--sync", str(self.window)], capture_output=True,
                       timeout=pt.scaled(10))
        wait_for("the field to have the focus", lambda: pt.active_window() == self.window, 20)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(pt.scaled(10))


def click_lines(x, y, down, up, t):
    """A button's press and release at a point, as macro file lines."""
    return ["2,%g,%d,%d,%d,0,1,0" % (t, x, y, down), "2,%g,%d,%d,%d,0,0,0" % (t, x, y, up)]


def retried(act, what, done, tries=3):
    """Does `act` until `done()` holds within 10 s of it (20 s after the last try); the value of `done()`."""
    for attempt in range(tries):
        act()
        try:
            return wait_for(what, done, 10 if attempt < tries - 1 else 20)
        except AssertionError:
            if attempt == tries - 1:
                raise


class ChooserTest(MacroTest):
    """Driving GTK's own open and save choosers (no portal) with the keyboard, as a person does."""

    def named_chooser(self, p, title):
        for w in p.windows():
            name = subprocess.run(["xdotool", "getwindowname", str(w)], capture_output=True, text=True).stdout
            if name.strip() == title:
                return w
        return None

    def open_chooser(self, p, page, button, title):
        """Clicks the button with the real pointer until its chooser shows: on a busy desktop a click can land
        while the window is still being placed or the page laid out, and a chooser already open takes the next
        click itself, so clicking again never opens a second one."""
        window = retried(lambda: page.click(button), "the %s chooser" % title,
                         lambda: p.alive_check() and self.named_chooser(p, title))
        wait_for("the chooser to have the focus", lambda: pt.active_window() == window, 20)
        return window

    def type_path(self, p, page, button, title, path, location=True):
        """Opens the chooser and types the path as a person does, each key once the chooser is ready for it."""
        window = self.open_chooser(p, page, button, title)
        page.type_into_chooser(path, lambda: window not in p.windows(), location)

    def toasts(self, page):
        return page.js("[...document.querySelectorAll('#toasts .toast span')].map((s) => s.textContent)")


class Choosers(ChooserTest):
    """GTK's own open and save choosers (no portal)."""

    def test_import_export_and_refusals(self):
        home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
        clean = write(home, "Clean.bwcmacro", CLEAN)
        p, page = self.start("macros-choosers", home=home, args=[clean],
                             env={"GTK_USE_PORTAL": "0"})
        self.status_is(p, "the macro named at start", lambda s: s["profiles"]["currentName"] == "Clean")

        # Export through the save chooser, then import the file back through the open chooser.
        exported = os.path.join(home, "out", "Exported.bwcmacro")
        os.makedirs(os.path.dirname(exported))
        self.type_path(p, page, "#p-export", "Save", exported, location=False)
        wait_for("the exported file", lambda: os.path.exists(exported) and open(exported).read().endswith("\n"))
        self.type_path(p, page, "#p-import", "Open", exported)
        self.status_is(p, "the import made current", lambda s: s["profiles"]["currentName"] == "Clean (Imported)")
        page.wait_text("#toasts",
                       lambda t: "Imported \u201cClean (Imported)\u201d from Exported.bwcmacro with 4 events." in t,
                       "the imported message")
        self.shot(p, "imported")

        # A legacy file typed into the chooser is refused with its message and adds nothing.
        legacy = write(home, "old.mcr", "legacy")
        self.type_path(p, page, "#p-import", "Open", legacy)
        page.wait_text("#toasts", lambda t: MCR_REFUSAL in t, "the refusal")
        self.shot(p, "mcr-refused")

        # A folder nobody can create files in (not even root, who may run these tests): the export says so
        # instead of failing silently.
        self.type_path(p, page, "#p-export", "Save", "/proc/No.bwcmacro", location=False)
        page.wait_text("#toasts", lambda t: "Couldn't save \"No.bwcmacro\": " in t, "the export failure")
        self.shot(p, "export-failed")

        self.status_is(p, "a poll", lambda s: s["profiles"]["names"][-2:] == ["Clean", "Clean (Imported)"])
        session, _ = self.stop_and_read(p)
        profiles, current = profiles_of(session)
        self.assertEqual(list(profiles)[current], "Clean (Imported)")
        self.assertEqual(profiles["Clean (Imported)"], profiles["Clean"])
        self.assertEqual(profiles["Clean"], CLEAN.splitlines()[1:])

    def test_a_chooser_held_past_webkits_release_answers_in_the_newest_context(self):
        home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
        clean = write(home, "Clean.bwcmacro", CLEAN)
        p, page = self.start("macros-long-chooser", home=home, env={"GTK_USE_PORTAL": "0"})
        window = self.open_chooser(p, page, "#p-import", "Open")
        page.hold_past_webkits_release()
        self.assertIsNotNone(self.named_chooser(p, "Open"), "the chooser stays open while the page calls")
        page.type_into_chooser(clean, lambda: window not in p.windows(), True)
        self.status_is(p, "the import made current", lambda s: s["profiles"]["currentName"] == "Clean (Imported)")
        page.wait_text("#toasts",
                       lambda t: "Imported \u201cClean (Imported)\u201d from Clean.bwcmacro with 4 events." in t,
                       "the imported message")
        self.assertEqual(page.answers()[1], 0, "answers made in a context WebKit had released")
        self.stop_and_read(p)


class Busy(ChooserTest):
    """The open chooser's road with WebKit's collector made busy (JSC_collectContinuously), as ctest runs three of
    these side by side: 20 imports, every fifth held open past WebKit's release of its JavaScript context."""

    def test_twenty_imports_with_the_collector_busy(self):
        home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
        clean = write(home, "Clean.bwcmacro", CLEAN)
        p, page = self.start("macros-busy", home=home,
                             env={"GTK_USE_PORTAL": "0", "JSC_collectContinuously": "true"})
        # Typed from the home folder: a short path gives a loaded desktop few keys to repeat or drop. A path the
        # field did not take as typed is cancelled and typed again (the cancelled call answers as any other).
        typed = "~/" + os.path.basename(clean)
        for i in range(20):
            for attempt in range(3):
                window = self.open_chooser(p, page, "#p-import", "Open")
                if i % 5 == 4 and attempt == 0:
                    page.hold_past_webkits_release()
                try:
                    page.type_into_chooser(typed, lambda: window not in p.windows(), True)
                    break
                except AssertionError:
                    if attempt == 2:
                        raise
                    subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=pt.scaled(10))
                    wait_for("the chooser to close", lambda: window not in p.windows())
            self.status_is(p, "import %d" % (i + 1), lambda s: len(s["profiles"]["names"]) == i + 2)
        self.assertEqual(page.answers()[1], 0, "answers made in a context WebKit had released")
        self.stop_and_read(p)



class Played(MacroTest):
    """Files that erase or paste by what their keys and buttons do, each held with a question on import, then, once
    the person says yes, played into a text field of the test's own: the field shows what the question warned of."""

    VK_HOME, VK_END, VK_BACK = 36, 35, 8
    RIGHT_DOWN, RIGHT_UP = 8, 16

    def question_then_played(self, case, name, field_text, keys_of, finding, done):
        """Hands over the file `keys_of(field)` gives; the question names it with `finding`; yes imports it; the
        player's hotkey plays it into the field until `done(field)` holds."""
        first, page = self.start(case)
        field = TextField(pt.WORK, field_text)
        self.addCleanup(field.close)
        self.hand_over(first, write(first.home, name + ".bwcmacro", keys_of(field).text(name)))
        page.wait_js("the question", dialog_for(name + ".bwcmacro"))
        d = self.dialog(page)
        self.assertTrue(d["title"].startswith("Danger"), d["title"])
        self.assertTrue(any(finding in i["text"] for i in d["items"]), d["items"])
        question = page.text("#modal-text")
        self.assertIn("keys and mouse buttons", question)
        self.assertIn("A macro with no findings can still act on whatever window has the focus", question)
        self.shot(first, "question")
        page.click("#modal-ok")
        page.wait_js("the dialog to close", DIALOG_HIDDEN)
        self.status_is(first, "the file imported as current", lambda s: s["profiles"]["currentName"] == name)
        # Played as a person does, with the player's hotkey from the window the keys are for, the keys and buttons
        # going out to the X server.
        ctl = first.control()
        wait_for("the inject device", lambda: ctl.nodes("bwc-inject"))
        for device in (pg.KEYBOARD, pg.MOUSE):
            wait_for("device %d grabbed" % device, lambda: ctl.ask("grabbed %d" % device) == ["yes"])
        ctl.ask("desktop on")
        field.focus()
        ctl.press(pg.KEYBOARD, pg.KEY_F7)
        wait_for("what the file does to the field", lambda: done(field), 30)
        self.status_is(first, "the playback ended", lambda s: s.get("state") == "Idle")
        self.field_shot(first, field, "played")
        self.stop_and_read(first)
        return field

    def field_shot(self, p, field, name):
        """A picture of the field's window as a person sees it."""
        os.makedirs(ARGS.shots, exist_ok=True)
        x, y, w, h = pt.geometry(field.window)
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                        os.path.join(ARGS.shots, "%s-%s.png" % (p.case, name))], capture_output=True,
                       timeout=pt.scaled(20))

    def test_a_selection_extended_to_the_end_then_erased(self):
        def keys(_field):
            return Keys().tap(self.VK_HOME, 0.5).chord([VK_SHIFT], self.VK_END, 1).tap(self.VK_BACK, 1.5)
        field = self.question_then_played("macros-select-to-end", "SelectToEnd", "private notes", keys,
                                          "Selects everything and deletes it.", lambda f: f.texts()[-1:] == [""])
        self.assertEqual(field.texts(), [""], "erased all at once, as a selection")

    def test_the_context_menu_by_a_right_click(self):
        def keys(field):
            k = Keys().chord([VK_CTRL], ord("A"), 0.5)
            k.lines += click_lines(field.middle[0], field.middle[1], self.RIGHT_DOWN, self.RIGHT_UP, 1)
            return k.tap(ord("D"), pt.scaled(2))  # the menu's Delete, once it is open
        field = self.question_then_played("macros-right-click", "RightClick", "private notes", keys,
                                          "Selects everything and deletes it.", lambda f: "" in f.texts())
        self.assertNotIn("d", field.texts(), "the D went to the menu, not into the field")

    def test_a_screenshot_to_the_clipboard_pasted_and_sent(self):
        def keys(_field):
            return Keys().chord([VK_SHIFT], VK_PRTSC, 0.5).chord([VK_CTRL], ord("V"), 1).tap(VK_ENTER, 1.5)
        field = self.question_then_played("macros-screenshot-paste", "ShiftPrint", "", keys,
                                          "Takes a screenshot and pastes it somewhere.",
                                          lambda f: f.sent() == ["SCREEN-PICTURE"])
        self.assertIn("screenshot", field.lines())


GROUPS = {"dialog": Dialog, "choosers": Choosers, "busy": Busy, "played": Played}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("tests", nargs="*", help="test names of the group (all when none)")
    ARGS = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("these tests need the private desktop: run them through tests/harness/run_desktop.sh --wm --dbus")
        return 2
    pt.WORK = tempfile.mkdtemp(prefix="bwc-macros-", dir=os.environ.get("BWC_HARNESS_TMP"))
    pt.ARGS = types.SimpleNamespace(shots=ARGS.shots, app=None)
    pg.ARGS = pt.ARGS
    try:
        pt.ARGS.app = pt.make_app_copy(ARGS.exe, os.path.join(pt.WORK, "app"))
        return pt.run_test_class(GROUPS[ARGS.group], ARGS.tests)
    finally:
        shutil.rmtree(pt.WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
