#!/usr/bin/python3
"""The end of a desktop session in the real program: the display goes (the X server or the Wayland compositor
ends, as at a log-out), alone or together with a termination signal, as systemd ends a session. The person's
last change must be in session.dat afterwards and the status 0.

Each trial runs the test build on a display of its own (an Xvfb, or a headless sway as run_desktop.sh starts
one), which the trial then ends; the private session bus comes from run_desktop.sh --dbus (its X server, which
the driver asks for, is left alone).

Usage: session_end_test.py --exe <brindlewoxcast-testinput> --shots <folder> <group> [test names]
Groups: x11 (the X server ends), sway (sway ends through `swaymsg exit`), disk (the end on a full disk: a tmpfs
home of the test's own, through run_desktop.sh --private-ns).
"""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import failures_test as ft  # noqa: E402
import macro_exchange_test as mx  # noqa: E402
import program_test as pt  # noqa: E402
from program_test import scaled, wait_for  # noqa: E402

TRIALS = 10  # SIGTERM and the display's end together: every one of them must keep the change


class OwnX:
    """An Xvfb of the trial's own, ended as a session's end ends it (SIGTERM)."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        # Xvfb writes the display number it chose, and then a line feed, once it accepts connections.
        text = b""
        try:
            while not text.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], scaled(10))
                chunk = os.read(read_end, 64) if ready else b""
                if not chunk:
                    break
                text += chunk
        finally:
            os.close(read_end)
        number = text.decode().strip() if text.endswith(b"\n") else ""
        if not number:
            self.close()
            raise AssertionError("Xvfb did not start")
        self.env = {"DISPLAY": ":" + number}
        self.unset = ["WAYLAND_DISPLAY", "GDK_BACKEND"]

    def end(self):
        self.proc.terminate()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class OwnSway:
    """A headless sway of the trial's own (as run_desktop.sh --sway starts one; as nobody when this is root),
    ended as a person's log-out ends it: `swaymsg exit`."""

    def __init__(self):
        # Beside the run's folder, not in it: an unprivileged sway must reach its folder, and the harness keeps
        # its own private.
        self.dir = tempfile.mkdtemp(prefix="bwc-sway-")
        run = os.path.join(self.dir, "runtime")
        os.mkdir(run, 0o700)
        conf = os.path.join(self.dir, "sway.conf")
        with open(conf, "w") as f:
            f.write("xwayland disable\noutput HEADLESS-1 resolution 1280x1024 position 0 0\n")
        as_user = []
        if os.getuid() == 0:
            shutil.chown(run, "nobody", "nogroup")
            os.chmod(self.dir, 0o755)
            os.chmod(conf, 0o644)
            as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        env = {"PATH": os.environ["PATH"], "HOME": run, "XDG_RUNTIME_DIR": run, "WLR_BACKENDS": "headless",
               "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        self.log = open(os.path.join(self.dir, "sway.log"), "wb")
        self.proc = subprocess.Popen(as_user + ["sway", "-c", conf], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        socket = os.path.join(run, "wayland-1")

        def ipc():
            names = [n for n in os.listdir(run) if n.startswith("sway-ipc.")] if os.path.exists(socket) else []
            if not names:
                return None
            path = os.path.join(run, names[0])
            ok = subprocess.run(["swaymsg", "-s", path, "-t", "get_outputs"], capture_output=True).returncode == 0
            return path if ok else None

        self.swaysock = wait_for("sway to start", lambda: self.proc.poll() is None and ipc(), 10)
        client_runtime = os.path.join(self.dir, "client-runtime")
        os.mkdir(client_runtime, 0o700)
        self.env = {"WAYLAND_DISPLAY": socket, "GDK_BACKEND": "wayland", "XDG_RUNTIME_DIR": client_runtime}
        self.unset = ["DISPLAY"]

    def end(self):
        subprocess.run(["swaymsg", "-s", self.swaysock, "exit"], capture_output=True, timeout=scaled(10))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class SessionEnd(pt.ProgramTest):
    display = None  # the class of the trials' displays

    def start_on_own_display(self, case):
        display = self.display()
        self.addCleanup(display.close)
        p = self.program(case)
        p.env.update(display.env)
        for name in display.unset:
            p.env.pop(name, None)
        p.start()
        p.wait_main_page()
        return p, display

    def add_profile(self, p, name):
        """A change as a pop-out panel makes it (the test build's sender), seen in the main process's status."""
        sent = subprocess.run([pt.ARGS.app, "--test-send", "addProfile", name], env=p.env, capture_output=True,
                              timeout=scaled(20))
        self.assertEqual(sent.returncode, 0, sent.stderr)
        pt.wait_for("the new profile in the status", lambda: name in ((p.status() or {}).get("profiles") or {})
                    .get("names", []))

    def changed_and_not_yet_saved(self, p, case):
        """Adds profiles until one of them is not yet in session.dat (the autosave comes every five seconds and
        may have just written it): the change that only the exit save can keep."""
        for n in range(5):
            name = "%s %d" % (case, n)
            self.add_profile(p, name)
            if "PROFILE:%s\n" % name not in (p.read("session.dat") or ""):
                return name
        self.fail("the autosave wrote every change before the display could end")

    def assert_kept(self, p, name, what):
        code = p.wait(60)
        self.assertEqual(code, 0, "%s: the status\n%s" % (what, p.output()))
        self.assertIn("PROFILE:%s\n" % name, p.read("session.dat") or "", what + ": the change was lost")
        self.assert_session_file_valid(p.read("session.dat"), what)

    def test_a_change_just_before_the_display_ends_is_saved(self):
        p, display = self.start_on_own_display("display-ends")
        name = self.changed_and_not_yet_saved(p, "Late")
        display.end()
        self.assert_kept(p, name, "the display ended")

    def test_a_termination_signal_with_the_display_end_keeps_the_change(self):
        # As systemd ends a session: every process of it, the program and its display, at the same instant.
        for trial in range(TRIALS):
            with self.subTest(trial=trial):
                p, display = self.start_on_own_display("signal-and-display-%d" % trial)
                name = self.changed_and_not_yet_saved(p, "Together %d" % trial)
                p.proc.send_signal(signal.SIGTERM)
                display.end()
                self.assert_kept(p, name, "trial %d" % trial)


class EndOnAFullDisk(pt.ProgramTest):
    """The end when its last save cannot write: its message, a start while it is up, and a start and end on a full
    disk where the person changed nothing."""

    add_profile = SessionEnd.add_profile

    def start_on(self, case, disk):
        p = ft.on_disk(self.program(case), disk)
        p.start()
        p.wait_main_page()
        return p

    def test_the_end_saves_again_once_room_is_made_while_its_message_waits(self):
        disk = ft.SmallDisk(self, "size=2m")
        p = self.start_on("end-full", disk)
        wait_for("the first save", lambda: p.read("session.dat"))
        disk.fill()
        self.add_profile(p, "Kept After All")
        wait_for("the notice in status.txt", lambda: (p.status() or {}).get("saveProblem"))
        # The person closes the window: the end's message waits for them.
        pt.TimelineEditor.request_close(self, p.main_window())
        wait_for("the message at the end", lambda: p.exited() or ft.dialogs(p), 30)
        self.assertTrue(ft.dialogs(p), "a message before the end:\n" + p.output())
        p.shot("message")

        # A start meanwhile is told why it cannot start, in a message of its own, and ends with a failure: the run
        # it would wait for waits for the person.
        second = ft.on_disk(self.program("end-full-second", home=p.home, control=False), disk)
        second.start(fresh_status=False)
        wait_for("the second start's message", lambda: second.exited() or ft.dialogs(second), 30)
        self.assertTrue(ft.dialogs(second), "the second start's message:\n" + second.output())
        second.shot("told")
        ft.answer(second)
        self.assertEqual(second.wait(30), 1)
        self.assertIn("Brindlewoxcast cannot start yet: its previous run is ending and waits for you to answer its "
                      "message about changes it could not save. Answer that message; then start Brindlewoxcast "
                      "again.", second.output())

        # Room is made before the message is closed: the change is saved then, and nothing was lost.
        disk.free()
        ft.answer(p)
        self.assertEqual(p.wait(30), 0, p.output())
        self.assertIn("PROFILE:Kept After All\n", p.read("session.dat"))
        self.assertIn("your latest changes were saved after all", p.output())

    def test_a_run_that_changed_nothing_on_a_full_disk_ends_with_nothing_lost(self):
        disk = ft.SmallDisk(self, "size=2m")
        first = self.start_on("unchanged-first", disk)
        wait_for("the first save", lambda: first.read("session.dat"))
        self.assertEqual(first.stop(), 0)
        disk.fill()
        # Started again on the full disk and only moved: the window's placement is no change of the person's.
        p = self.start_on("unchanged", disk)
        window = p.main_window()
        before = pt.geometry(window)
        subprocess.run(["xdotool", "windowmove", "--sync", str(window), "170", "130"], check=True, timeout=scaled(10))
        wait_for("the window moved", lambda: pt.geometry(window) != before)
        # The end saves the new placement, which the full disk refuses: the person is not told of a loss.
        self.assertEqual(p.stop(), 0, p.output())
        self.assertEqual(ft.dialogs(p), [])
        self.assertNotIn("without your latest changes", p.output())


class X11(SessionEnd):
    display = OwnX


class Sway(SessionEnd):
    display = OwnSway


GROUPS = {"x11": X11, "sway": Sway, "disk": EndOnAFullDisk}


def main():
    # The macro tests' driver (a private folder, a copy of the program beside its pages) with these groups.
    mx.GROUPS = GROUPS
    return mx.main()


if __name__ == "__main__":
    sys.exit(main())
