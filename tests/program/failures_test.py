#!/usr/bin/python3
"""Failures as a person meets them in the real program: a home on a small file system of the test's own that fills
up or is read-only, files of other programs handed to it, a link with no browser to open it. Every failure must
reach the person truthfully, where they look, and destroy nothing that was there.

The groups "disk" and "start" mount tmpfs file systems (size=, nr_inodes=, ro): run them through
run_desktop.sh --private-ns, whose private mount namespace (a user namespace for a user who is not root) lets the
test mount them and drops them when it ends. Where no file system can be mounted they are skipped, saying why.

Screenshots go to --shots as failures-<case>-<state>.png; look at them.

Usage: failures_test.py --exe <brindlewoxcast-testinput> --shots <folder> <group> [test names]
Groups: disk (exports and saves on a full disk, the end with unsaved changes), start (a data folder that cannot be
made), imports (files that are no macro files), small (a link without a browser, the start's output, a window
saved too small).
"""
import errno
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import macro_exchange_test as mx  # noqa: E402
import pages_test as pg  # noqa: E402
import panels_test as pn  # noqa: E402
import program_test as pt  # noqa: E402
from program_test import scaled, wait_for  # noqa: E402

DIALOG_TITLE = "Brindlewoxcast"  # the program's message dialogs; the main window's title is longer


class SmallDisk:
    """A tmpfs of its own under the run's folder: `options` as mount takes them (size=2m, ro, nr_inodes=1)."""

    def __init__(self, test, options):
        self.path = tempfile.mkdtemp(prefix="disk-", dir=pt.WORK)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755," + options, "bwc-small-disk", self.path],
                              capture_output=True, text=True)
        if done.returncode != 0:
            test.skipTest("no tmpfs can be mounted here (run through run_desktop.sh --private-ns): " +
                          done.stderr.strip())
        test.addCleanup(self.unmount)
        self.filler = os.path.join(self.path, "filler")

    def fill(self):
        """Writes until the file system is full: the next block anyone asks for is refused."""
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            chunk = b"\0" * 4096
            while True:
                try:
                    os.write(fd, chunk)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    if len(chunk) == 1:
                        break
                    chunk = chunk[:len(chunk) // 2]
        finally:
            os.close(fd)

    def free(self):
        os.remove(self.filler)

    def unmount(self):
        subprocess.run(["umount", "-l", self.path], capture_output=True)

    def names(self):
        """The files in its top folder, without the home's own folders (.config, .local)."""
        return sorted(n for n in os.listdir(self.path) if not n.startswith("."))


def on_disk(program, disk):
    """The program's home, settings and data on the small disk; its caches and runtime folder stay where they were."""
    program.env.update({"HOME": disk.path, "XDG_DATA_HOME": os.path.join(disk.path, ".local", "share"),
                        "XDG_CONFIG_HOME": os.path.join(disk.path, ".config")})
    program.data = os.path.join(disk.path, ".local", "share", "Brindlewoxcast")
    return program


def dialogs(program):
    """The program's message dialogs on the screen: its windows titled with the program's name alone."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.proc.pid)], capture_output=True,
                         text=True).stdout
    name = lambda w: subprocess.run(["xdotool", "getwindowname", w], capture_output=True,  # noqa: E731
                                    text=True).stdout.rstrip("\n")
    return [int(w) for w in out.split() if name(w) == DIALOG_TITLE]


def answer(program, page=None):
    """Presses Return on the program's message dialog, once it has the keyboard (GTK's own focus, where the page
    probe can ask; the desktop's active window otherwise, when the dialog is the program's only window), until the
    dialog is gone."""
    for attempt in range(3):
        dialog = wait_for("the dialog", lambda: dialogs(program), 20)[0]
        # As a person clicks a dialog that came up behind the window they were in.
        subprocess.run(["xdotool", "windowactivate", "--sync", str(dialog)], timeout=scaled(10))
        wait_for("the dialog to be active", lambda: pt.active_window() == dialog, 20)
        if page:
            wait_for("the dialog to have GTK's focus", lambda: page.focus()[0] == "GtkMessageDialog", 20)
        subprocess.run(["xdotool", "key", "Return"], check=True, timeout=scaled(10))
        try:
            return wait_for("the dialog answered", lambda: program.exited() or not dialogs(program), 10)
        except AssertionError:
            if attempt == 2:
                raise


def keys_of(length):
    """A macro of `length` plain mouse moves."""
    return "".join("0,%g,%d,%d,0,0,0,0\n" % (i * 0.01, i % 500, i % 300) for i in range(length))


class Failures(mx.MacroTest):
    named_chooser = mx.Choosers.named_chooser
    open_chooser = mx.Choosers.open_chooser
    type_path = mx.Choosers.type_path

    def export_to(self, p, page, path):
        """Export… in the Profiles panel, the path typed into GTK's save chooser, and "Replace" answered when the
        chooser asks about a file that is there, as a person does. Each key waits for the state it needs (see
        pages_test.Page.type_into_chooser)."""
        window = self.open_chooser(p, page, "#p-export", "Save")
        closed = lambda: window not in p.windows()  # noqa: E731
        asked = lambda: (page.focus()[0] or "") == "GtkMessageDialog"  # noqa: E731

        def entry():
            _, widget, popup, selected, text = page.focus()
            return (popup, selected, text) if widget == "GtkFileChooserEntry" else (None, None, None)

        wait_for("the chooser's name field to have the focus", lambda: entry()[2] is not None, 20)
        subprocess.run(["xdotool", "key", "ctrl+a"], check=True, timeout=scaled(10))
        wait_for("the name selected", lambda: entry()[1], 20)
        subprocess.run(["xdotool", "type", "--delay", "15", path], check=True, timeout=scaled(30))
        wait_for("the field to hold the path", lambda: entry()[2] == path, 20)
        # A Return that meets the field's completion list (the name of a file that is there opens it) only closes
        # the list, and the next one saves; a Return that comes before the chooser took the typed text in is
        # dropped (see pages_test.Page.type_into_chooser), and is pressed again after a generous while.
        done = lambda: closed() or asked()  # noqa: E731
        for attempt in range(6):
            listed = entry()[0]
            subprocess.run(["xdotool", "key", "Return"], check=True, timeout=scaled(10))
            try:
                wait_for("the chooser to close or ask (or to close its completion list)",
                         lambda: done() or (listed and entry()[0] is False), 10 if attempt < 5 else 20)
            except AssertionError:
                if attempt == 5:
                    raise
                continue
            if done():
                break
        if asked():
            subprocess.run(["xdotool", "key", "alt+r"], check=True, timeout=scaled(10))
            wait_for("the chooser to close", closed, 20)

    def window_shot(self, p, name, window):
        """A picture of another window of the program (a pop-out, the editor), as the panels' tests take it."""
        pn.ARGS = pt.ARGS
        pn.shot_window(p.case, name, window)

    def toast(self, page, text):
        page.wait_text("#toasts", lambda t: text in t, "the message " + repr(text), 30)

    def notice(self, page):
        return page.js("(function () { const n = document.getElementById('save-notice');"
                       " return n.classList.contains('hidden') ? '' : n.textContent; })()")


class Disk(Failures):
    """A home on a file system of 2 MiB that fills up."""

    pop_out = pn.PanelsTest.pop_out

    def start_on(self, case, disk):
        # With the page probe in every process, so a pop-out panel's page can be read too.
        p = on_disk(pn.ProbeProgram("failures-" + case, env={"GTK_USE_PORTAL": "0"}), disk)
        self.programs.append(p)
        p.start()
        p.wait_main_page()
        return p, pg.Page(p)

    def hand_over_big_profile(self, p, disk, events=3000):
        big = mx.write(p.home, "Big.bwcmacro", "Big\n" + keys_of(events))
        # The second start finds the running one through the data folder on the small disk.
        second = on_disk(self.program("failures-second-%d" % time.monotonic_ns(), home=p.home, control=False,
                                      args=[big]), disk)
        code, out = second.run(timeout=20)
        self.assertEqual(code, 0, out)
        self.status_is(p, "the big profile imported", lambda s: s["profiles"]["currentName"] == "Big" and
                       s["count"] == events)

    def test_an_export_that_does_not_fit_keeps_the_file_that_was_there(self):
        disk = SmallDisk(self, "size=2m")
        p, page = self.start_on("export", disk)
        self.hand_over_big_profile(p, disk)
        backup = mx.write(disk.path, "Backup.bwcmacro", "Backup\n" + keys_of(10))
        os.chmod(backup, 0o640)
        kept = open(backup, "rb").read()
        disk.fill()

        # Over the file that is there: it stays whole, and the message says why and that it is unchanged.
        self.export_to(p, page, backup)
        self.toast(page, 'Couldn\'t save "Backup.bwcmacro": the disk is full. The file that was there is unchanged. '
                         'Make room on that disk, or choose another place, and export again.')
        self.shot(p, "export-replace-failed")
        self.assertEqual(open(backup, "rb").read(), kept)
        self.assertEqual(os.stat(backup).st_mode & 0o777, 0o640)
        # To a new name: nothing is left behind, not even an empty file.
        self.export_to(p, page, os.path.join(disk.path, "New.bwcmacro"))
        self.toast(page, 'Couldn\'t save "New.bwcmacro": the disk is full. Nothing was written. Make room on that '
                         'disk, or choose another place, and export again.')
        self.shot(p, "export-new-failed")
        self.assertEqual(disk.names(), ["Backup.bwcmacro", "filler"])

        # With room again the same export replaces the file whole and keeps its mode.
        disk.free()
        self.export_to(p, page, backup)
        wait_for("the exported file", lambda: open(backup, "rb").read() != kept)
        self.assertEqual(len(open(backup).read().splitlines()), 3002)
        self.assertEqual(os.stat(backup).st_mode & 0o777, 0o640)
        self.assertEqual(disk.names(), ["Backup.bwcmacro"])
        self.stop_and_read(p)

    def test_an_export_over_a_file_keeps_what_made_it_theirs(self):
        # On a file system of the test's own: a macro shared with one user through an ACL, one with a second name (a
        # hard link), one whose name leaves no room for a temporary's mark, and one marked read-only.
        disk = SmallDisk(self, "size=8m")
        p, page = self.start_on("keeps", disk)
        self.hand_over_big_profile(p, disk, events=5)
        # 0600 and user:nobody:rw- (the kernel's form of the ACL: a version, then tag, permissions and id).
        acl_bytes = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perm, uid) for tag, perm, uid in (
            (0x01, 6, 0xffffffff), (0x02, 6, 65534), (0x04, 0, 0xffffffff), (0x10, 6, 0xffffffff),
            (0x20, 0, 0xffffffff)))
        shared = mx.write(disk.path, "Shared.bwcmacro", "Old\n")
        os.chmod(shared, 0o600)
        try:
            os.setxattr(shared, "system.posix_acl_access", acl_bytes)
        except OSError as e:
            self.skipTest("no ACLs on tmpfs here: %s" % e)
        linked = mx.write(disk.path, "Linked.bwcmacro", "Old\n")
        other_name = os.path.join(disk.path, "Other name.bwcmacro")
        os.link(linked, other_name)
        long_name = os.path.join(disk.path, "L" * 241 + ".bwcmacro")  # 250 bytes
        mx.write(disk.path, os.path.basename(long_name), "Old\n")
        read_only = mx.write(disk.path, "Protected.bwcmacro", "Old\n")
        os.chmod(read_only, 0o444)

        exported = lambda path: open(path).read().startswith("Big\n")  # noqa: E731
        self.export_to(p, page, shared)
        wait_for("the shared file exported", lambda: exported(shared))
        self.assertEqual(os.getxattr(shared, "system.posix_acl_access"), acl_bytes)
        self.assertEqual(os.stat(shared).st_mode & 0o777, 0o660)  # the group bits show the ACL's mask, as before
        self.export_to(p, page, linked)
        wait_for("the linked file exported", lambda: exported(linked))
        self.assertTrue(exported(other_name), "both names hold the new macro")
        self.assertEqual(os.stat(linked).st_nlink, 2)
        self.assertEqual(os.stat(linked).st_ino, os.stat(other_name).st_ino)
        self.export_to(p, page, long_name)
        wait_for("the long-named file exported", lambda: exported(long_name))
        self.assertEqual(len(open(long_name).read().splitlines()), 7)
        self.export_to(p, page, read_only)
        self.toast(page, 'Couldn\'t save "Protected.bwcmacro": the file there is read-only. The file that was there is '
                         'unchanged. Choose another name, or make that file writable, and export again.')
        self.shot(p, "export-read-only")
        self.assertEqual(open(read_only).read(), "Old\n")
        self.assertEqual(disk.names(), sorted(["Shared.bwcmacro", "Linked.bwcmacro", "Other name.bwcmacro",
                                               os.path.basename(long_name), "Protected.bwcmacro"]))
        self.stop_and_read(p)

    def test_a_failing_save_is_shown_until_one_works_and_told_at_the_end(self):
        disk = SmallDisk(self, "size=2m")
        p, page = self.start_on("save", disk)
        _, pid, _, panel = self.pop_out(p, page, "panel-tracker", "Recorder and player")
        self.addCleanup(pn.end_if_running, pid)
        self.addCleanup(panel.close)
        self.hand_over_big_profile(p, disk)
        wait_for("the profile saved", lambda: "PROFILE:Big\n" in (p.read("session.dat") or ""))
        saved = p.read("session.dat")
        disk.fill()
        # A change the autosave cannot write: the page says so, lastingly, in the main window and in status.txt,
        # which the pop-out panels show.
        page.type_into("#p-name", "Kept", then=None)
        page.click("#p-add")
        page.wait_js("the notice", "!document.getElementById('save-notice').classList.contains('hidden')", 30)
        notice = self.notice(page)
        self.assertEqual(notice, "Your changes can't be saved in %s: the disk is full. They stay while Brindlewoxcast "
                                 "runs and are saved as soon as that works again; quitting before then loses them."
                         % p.data)
        self.shot(p, "notice")
        # status.txt, overwritten in place on the full disk, brings it to the pop-out panels too.
        wait_for("the notice in status.txt", lambda: (p.status() or {}).get("saveProblem") == notice)
        panel.wait_js("the notice in the pop-out", "document.getElementById('save-notice').textContent === %s"
                      " && !document.getElementById('save-notice').classList.contains('hidden')" % json.dumps(notice))
        time.sleep(0.5)  # let the panel paint before the picture
        p.shot("notice-in-pop-out")
        self.assertEqual(p.read("session.dat"), saved)

        # Room again: the next autosave writes the changes and the notice goes.
        disk.free()
        page.wait_js("the notice gone", "document.getElementById('save-notice').classList.contains('hidden')", 30)
        panel.wait_js("the notice gone from the pop-out",
                      "document.getElementById('save-notice').classList.contains('hidden')", 30)
        self.assertIn("PROFILE:Kept\n", p.read("session.dat"))
        wait_for("status.txt without the notice", lambda: (p.status() or {}).get("saveProblem") == "")

        # Full again, a change, and the end asked for by a signal (a logout): one last try, then a message on
        # standard error and in a dialog that ends by itself, and a status that is not success.
        disk.fill()
        page.type_into("#p-name", "Unsaved", then=None)
        page.click("#p-add")
        self.status_is(p, "the new profile", lambda s: "Unsaved" in s["profiles"]["names"])
        page.wait_js("the notice", "!document.getElementById('save-notice').classList.contains('hidden')", 30)
        before = p.read("session.dat")
        p.proc.send_signal(signal.SIGTERM)
        wait_for("the message at the end", lambda: p.exited() or dialogs(p), 30)
        self.assertTrue(dialogs(p), "a dialog before the end:\n" + p.output())
        time.sleep(0.5)  # let the dialog paint before the picture
        p.shot("unsaved-at-the-end")
        # Nobody answers: the dialog ends by itself, so a logout is never held up for long.
        code = p.wait(60)
        self.assertEqual(code, 1, p.output())
        self.assertIn("Brindlewoxcast is ending without your latest changes: they could not be saved in %s (the disk "
                      "is full)." % p.data, p.output())
        self.assertEqual(p.read("session.dat"), before)
        self.assertNotIn("PROFILE:Unsaved\n", before)
        self.assertEqual([n for n in os.listdir(p.data) if ".tmp-" in n], [])
        nodes, _ = p.dump()
        for n in nodes.values():
            self.assertEqual(n["held"], [], "%s was destroyed with keys held" % n["name"])


    def test_a_theme_that_cannot_be_saved_is_told_where_it_was_chosen_and_the_one_before_stays(self):
        disk = SmallDisk(self, "size=2m")
        p, page = self.start_on("theme", disk)
        before = page.wait_js("the theme shown", "window.currentThemeKey")
        saved = p.read("theme.txt")
        wait_for("the first save of the session", lambda: p.read("session.dat"))
        wanted = "brindlewoxcast-light" if before != "brindlewoxcast-light" else "brindlewoxcast"
        told = ("Couldn't switch to that theme: it could not be saved in %s (the disk is full), so the theme you had "
                "stays. Make room there, and choose it again." % p.data)

        def pop_out_settings():
            # Popped out while the disk has room; the main page then shows the Settings panel no more.
            disk.free()
            _, pid, _, panel = self.pop_out(p, page, "panel-ui", "Settings")
            self.addCleanup(pn.end_if_running, pid)
            self.addCleanup(panel.close)
            panel.wait_js("the pop-out's theme", "window.currentThemeKey === %s" % json.dumps(before))
            return panel, [page]

        # road, what gives the page the person chooses in and the other windows' pages
        for road, setup in (("main", lambda: (page, [])), ("pop-out", pop_out_settings)):
            chooser, others = setup()
            disk.fill()
            # Chosen from the Theme list as a person does, without waiting for the choice to stay: it is not kept.
            chooser.pick("#theme-select", wanted)
            self.toast(chooser, told)
            chooser.wait_js("the theme before back (%s)" % road, "window.currentThemeKey === %s && "
                            "document.getElementById('theme-select').value === %s"
                            % (json.dumps(before), json.dumps(before)))
            if chooser is page:
                self.shot(p, "theme-not-saved-" + road)
            else:
                self.window_shot(p, "theme-not-saved-" + road, chooser.window)
            for other in others:
                self.assertEqual(other.js("window.currentThemeKey"), before, road)
            self.assertEqual(p.read("theme.txt"), saved, road)
        disk.free()
        self.stop_and_read(p)

    def test_the_timeline_editor_opened_on_a_full_disk_says_why_it_shows_no_macro(self):
        disk = SmallDisk(self, "size=2m")
        p, page = self.start_on("editor", disk)
        wait_for("the first save of the session", lambda: p.read("session.dat"))
        disk.fill()
        # Opened from the main page as a person opens it: the main process has no room to hand the macro over.
        page.click("#ev-timeline")
        window = wait_for("the editor window", lambda: pn.find_windows(pt.EDITOR_TITLE), 30)[0]
        pid = pn.window_pid(window)
        self.addCleanup(pn.end_if_running, pid)
        editor = pn.PanelPage(p, window, pid)
        told = ("Brindlewoxcast couldn't hand the macro to the editor: it could not be written in %s (the disk is "
                "full). Make room there, then press Revert." % p.data)
        editor.wait_js("the editor's word on the macro", "(document.getElementById('empty') || {}).textContent === %s"
                       % json.dumps(told), 30)
        self.window_shot(p, "editor-on-a-full-disk", window)
        self.assertEqual([n for n in os.listdir(p.data) if ".lost-" in n], [], "the word was taken")
        # Room made, Revert loads the macro.
        disk.free()
        editor.click("#revert")
        editor.wait_js("the macro loaded", "document.body.dataset.loaded !== undefined", 30)
        pt.TimelineEditor.request_close(self, window)
        wait_for("the editor closed", lambda: not pn.find_windows(pt.EDITOR_TITLE), 30)
        self.stop_and_read(p)


class Start(Failures):
    """A start that cannot make or write its data folder says so on screen, with the failed step's errno."""

    CASES = [
        # name, mount options, the step and errno the message names
        ("ReadOnlyHome", "size=2m,ro", "Read-only file system (errno 30)"),
        ("NoRoomForAFolder", "size=2m,nr_inodes=1", "No space left on device (errno 28)"),
    ]

    def test_a_data_folder_that_cannot_be_made_is_told_on_screen(self):
        for name, options, failed in self.CASES:
            with self.subTest(name):
                disk = SmallDisk(self, options)
                p = on_disk(self.program("failures-start-" + name, control=False), disk)
                p.start(fresh_status=False)
                wait_for("the message", lambda: p.exited() or dialogs(p), 30)
                self.assertTrue(dialogs(p), "a dialog, not only standard error:\n" + p.output())
                time.sleep(0.5)  # let the dialog paint before the picture
                p.shot("dialog")
                answer(p)
                self.assertEqual(p.wait(30), 1)
                out = p.output()
                self.assertIn("Brindlewoxcast cannot start: it could not create its data folder %s" % p.data, out)
                self.assertIn("Creating %s failed: %s." % (os.path.join(disk.path, ".local"), failed), out)

    FILE_IN_THE_WAY = [
        # name, the file that stands where a folder of the data folder's path must be (from the home)
        ("AFolderOnTheWay", ".local"),
        ("TheDataFolderItself", os.path.join(".local", "share", "Brindlewoxcast")),
    ]

    def test_a_file_in_the_way_of_the_data_folder_is_named(self):
        for name, blocker in self.FILE_IN_THE_WAY:
            with self.subTest(name):
                home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
                p = self.program("failures-start-" + name, home=home, control=False)
                os.makedirs(os.path.dirname(os.path.join(home, blocker)), exist_ok=True)
                with open(os.path.join(home, blocker), "w") as f:
                    f.write("the person's own file\n")
                p.start(fresh_status=False)
                wait_for("the message", lambda: p.exited() or dialogs(p), 30)
                self.assertTrue(dialogs(p), "a dialog, not only standard error:\n" + p.output())
                time.sleep(0.5)  # let the dialog paint before the picture
                p.shot("dialog")
                answer(p)
                self.assertEqual(p.wait(30), 1)
                out = p.output()
                # The file that is there, the errno its mkdir gave, and what to do about a file.
                self.assertIn("it could not create its data folder %s (a file stands where a folder should be)"
                              % p.data, out)
                self.assertIn("Creating %s failed: File exists (errno 17): a file of that name is there."
                              % os.path.join(home, blocker), out)
                self.assertIn("Move or rename that file", out)
                self.assertNotIn("writable", out)
                with open(os.path.join(home, blocker)) as f:
                    self.assertEqual(f.read(), "the person's own file\n")


class Imports(Failures):
    """Files of other programs under a macro's name: the person hears what was made of them."""

    CASES = [
        # name, file text, what the page says
        ("Json", '{\n  "name": "x",\n  "items": [1, 2]\n}\n',
         "Imported \u201c{\u201d, but no events found: this may not be a macro file."),
        ("Script", "#!/bin/sh\necho hello\nexit 0\n",
         "Imported \u201c#!/bin/sh\u201d, but no events found: this may not be a macro file."),
        ("Csv", "time,x,y\n0.5,10,20\n1.0,30,40\n",
         "Imported \u201ctime,x,y\u201d, but no events found: this may not be a macro file."),
        ("EmptyProfile", "Nothing yet\nSETTINGS:\n", "Imported \u201cNothing yet\u201d: it has no events."),
        ("Macro", "Clicks\n" + keys_of(3), "Imported \u201cClicks\u201d with 3 events."),
        # Lines that are no events are counted, and a byte-order mark is no part of the name.
        ("Junk", "\ufeffJunk\nhello\n" + keys_of(2) + "world\n",
         "Imported \u201cJunk\u201d with 2 events. 2 lines were skipped: not events."),
    ]
    NOT_TEXT = "That file is not a macro file: it holds binary data, not lines of text. Nothing was imported."

    def test_an_import_says_what_it_made(self):
        p, page = self.start("failures-imports", env={"GTK_USE_PORTAL": "0"})
        for name, text, said in self.CASES:
            with self.subTest(name):
                self.hand_over(p, mx.write(p.home, name + ".bwcmacro", text))
                # The message names the file the profile came from.
                self.toast(page, said.replace("\u201d", "\u201d from %s.bwcmacro" % name, 1))
                if name == "Json":
                    self.shot(p, "not-a-macro")
        # Every one of them is kept, as stored files may rely on a profile without events.
        self.status_is(p, "every import kept", lambda s: s["profiles"]["names"][-6:] == [
            "{", "#!/bin/sh", "time,x,y", "Nothing yet", "Clicks", "Junk"])

        # A macro saved by a Windows editor as "Unicode" (UTF-16 with its mark) is the same macro.
        unicode = os.path.join(p.home, "Unicode.bwcmacro")
        with open(unicode, "wb") as f:
            f.write(("Wide\r\n" + keys_of(4).replace("\n", "\r\n")).encode("utf-16"))
        self.hand_over(p, unicode)
        self.toast(page, "Imported \u201cWide\u201d from Unicode.bwcmacro with 4 events.")
        self.shot(p, "utf-16")
        # An empty file is told as empty, by its name, in the window the person used.
        empty = os.path.join(p.home, "Empty.bwcmacro")
        open(empty, "w").close()
        self.type_path(p, page, "#p-import", "Open", empty)
        self.toast(page, "\u201cEmpty.bwcmacro\u201d is empty: there is no macro in it. Nothing was imported.")

        # Junk bytes: told for what they are, in a line of the main page naming the file (no dialog), and nothing
        # is added.
        names = self.names(p)
        junk = os.path.join(p.home, "Junk.bwcmacro")
        with open(junk, "wb") as f:
            f.write(bytes(range(256)) * 16)
        self.hand_over(p, junk)
        line = page.wait_js("the refused file's line",
                            "[...document.querySelectorAll('#toasts .refusal span')].map((s) => s.textContent)[0]", 30)
        self.assertEqual(line, "Junk.bwcmacro: " + self.NOT_TEXT)
        self.assertEqual(dialogs(p), [])
        p.shot("junk")
        self.assertEqual(self.names(p), names)
        self.stop_and_read(p)


class Small(Failures):
    """The smaller failures: a link, the start's output, a window saved too small."""

    def test_a_link_without_a_browser_is_told_with_its_address(self):
        # No application at all to open a web address: the data folders hold no desktop entries.
        empty = tempfile.mkdtemp(prefix="no-apps-", dir=pt.WORK)
        p, page = self.start("failures-link", env={"XDG_DATA_DIRS": empty})
        page.click("[data-link=docs]")
        self.toast(page, "Couldn't open the documentation: no web browser is set up to open links. Its address is "
                         "https://brindlewoxcast.io/docs - paste it into your web browser.")
        self.shot(p, "link")
        page.click("[data-link=discord]")
        self.toast(page, "Couldn't open the community chat: no web browser is set up to open links. Its address is "
                         "https://discord.gg/brindlewoxcast - paste it into your web browser.")
        self.stop_and_read(p)

    def test_a_browser_whose_program_is_gone_is_told_so(self):
        # The person chose a browser that was uninstalled since: its desktop entry and their choice stay, its
        # program does not. GIO hides such an entry; the message must not say that no browser is set up.
        apps = tempfile.mkdtemp(prefix="gone-browser-", dir=pt.WORK)
        os.makedirs(os.path.join(apps, "applications"))
        with open(os.path.join(apps, "applications", "gone-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Gone Browser\nExec=/opt/gone/browser %u\n"
                    "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
        with open(os.path.join(apps, "applications", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=gone-browser.desktop\n")
        p, page = self.start("failures-gone-browser", env={"XDG_DATA_DIRS": apps})
        page.click("[data-link=docs]")
        self.toast(page, "Couldn't open the documentation: the web browser chosen to open links (Gone Browser) is not "
                         "installed: its program /opt/gone/browser is missing. Its address is "
                         "https://brindlewoxcast.io/docs - paste it into your web browser.")
        self.shot(p, "gone-browser")
        self.stop_and_read(p)

    # Caches of the desktop's own libraries, shared by every program of the person's: not the program's to remove;
    # and what the test build and the harness keep in the test's home (the input dump, the program's log).
    SHARED = {os.path.join(".cache", "fontconfig"), os.path.join(".cache", "mesa_shader_cache"),
              os.path.join(".cache", "mesa_shader_cache_db")}
    HARNESS = ("input-dump.txt", "program-")

    def test_the_readme_removes_everything_the_program_writes(self):
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
        with open(readme, encoding="utf-8") as f:
            lines = [line.strip() for line in f if line.startswith("    rm ") or line.startswith("    sudo rm ")]
        p, page = self.start("failures-readme")
        # A profile, a setting and a pop-out's data: the program writes what it writes in use.
        page.type_into("#p-name", "Kept", then=None)
        page.click("#p-add")
        self.status_is(p, "the new profile", lambda s: "Kept" in s["profiles"]["names"])
        self.stop_and_read(p)
        removed = [w.replace("~", p.home, 1) for line in lines for w in line.split()[2:] if w.startswith("~/")]
        self.assertIn(os.path.join(p.home, ".cache", "brindlewoxcast-pro"), removed)
        left = []
        runtime = os.path.join(p.home, "run")
        for root, dirs, files in os.walk(p.home):
            dirs[:] = [d for d in dirs if os.path.join(root, d) != runtime and
                       os.path.relpath(os.path.join(root, d), p.home) not in self.SHARED]
            for name in files:
                path = os.path.join(root, name)
                if root == p.home and name.startswith(self.HARNESS):
                    continue
                if not any(path == r or path.startswith(r + os.sep) for r in removed):
                    left.append(os.path.relpath(path, p.home))
        self.assertEqual(left, [], "written by the program and left by the README's removal lines")

    def test_a_session_that_cannot_be_loaded_is_told_in_the_window(self):
        # A file that is no session (here: of another program) keeps the profiles it may hold for a later look: the
        # window says where it was kept and that nothing in it changed, until the person has read it.
        home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
        p = self.program("failures-unloadable-session", home=home)
        os.makedirs(p.data, mode=0o700)
        with open(p.path("session.dat"), "w") as f:
            f.write("not a session\n")
        p.start()
        p.wait_main_page()
        page = pg.Page(p)
        page.wait_js("the notice", "!document.getElementById('session-notice').classList.contains('hidden')", 30)
        kept = [n for n in os.listdir(p.data) if n.startswith("session.dat.unreadable-")]
        self.assertEqual(len(kept), 1, os.listdir(p.data))
        self.assertEqual(page.js("document.getElementById('session-notice-text').textContent"),
                         "Your saved profiles could not be loaded from %s: it is not a file of saved profiles this "
                         "version can read. Nothing in it was changed: it was kept as %s, and Brindlewoxcast started "
                         "with the defaults." % (p.path("session.dat"), p.path(kept[0])))
        self.shot(p, "unloadable-session")
        with open(p.path(kept[0])) as f:
            self.assertEqual(f.read(), "not a session\n")
        page.click("#session-notice-read")
        page.wait_js("the notice gone once read",
                     "document.getElementById('session-notice').classList.contains('hidden')", 30)
        self.stop_and_read(p)

    def test_a_start_prints_nothing(self):
        p, _ = self.start("failures-quiet-start")
        self.assertEqual(p.stop(), 0)
        # Nothing of WebKit's about its collector's signal, in this process or in WebKit's own.
        self.assertEqual(p.output(), "")

    def test_a_window_saved_too_small_comes_back_usable(self):
        home = tempfile.mkdtemp(prefix="home-", dir=pt.WORK)
        p = self.program("failures-small-window", home=home)
        os.makedirs(p.data, mode=0o700)
        with open(p.path("appsettings.txt"), "w") as f:
            f.write("windowX=100\nwindowY=100\nwindowWidth=120\nwindowHeight=90\nwindowMaximized=0\n")
        p.start()
        p.wait_main_page()
        page = pg.Page(p)
        wait_for("the window restored", lambda: pt.geometry(p.main_window())[2:] == (380, 300))
        # Nothing of the page lies beyond the window, where no scrolling reaches it.
        cut = page.js("[...document.querySelectorAll('body *')].filter((e) => { const r = e.getBoundingClientRect();"
                      " return r.width > 0 && r.right > innerWidth + 0.5; }).map((e) => e.id || e.tagName)")
        self.assertEqual(cut, [])
        self.shot(p, "restored")
        self.stop_and_read(p)


GROUPS = {"disk": Disk, "start": Start, "imports": Imports, "small": Small}


def main():
    # The macro tests' driver (a private folder, a copy of the program beside its pages) with these groups.
    mx.GROUPS = GROUPS
    return mx.main()


if __name__ == "__main__":
    sys.exit(main())
