#!/usr/bin/python3
"""Whole-program tests: the test build of the program (brindlewoxcast-testinput, the real program with the
in-memory input kernel) copied beside its pages and started as a person starts it, inside the private desktop
of tests/harness/run_desktop.sh (Xvfb, openbox, private D-Bus). Every start gets fresh HOME and XDG folders.

The tests look at the program from outside only: the files it writes in its data folder, its windows (xdotool,
xwininfo), screenshots (kept in --shots; look at them), its exit status, and the input it injected, read through
the fake kernel's control socket while it runs and from the dump the test build writes when it ends.

Usage: program_test.py --exe <brindlewoxcast-testinput> --shots <folder> <group>
Groups: firstpage, handover, signals, clicker, locale, roles, timeline, commands.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from time_scale import scaled, sleep_floor, wait_for  # noqa: E402  (the drivers beside this one take both from here)

ARGS = None
WORK = None  # this run's private folder: the program's copy and one folder per start
TITLE = "Brindlewoxcast (Pro Version 1.0.2)"
GRANT_LINE = "accessibilityGranted=io.brindlewoxcast.pro"
FULL_ACCESS = "uinput 1 1;plug keyboard;plug mouse"
KEY_F6 = 64  # evdev code of F6, the auto clicker's default hotkey
KEY_F8 = 66  # the recorder's default hotkey
KEY_A = 30
BTN_LEFT = 272
PLAYBACK_SPEED_FIELD = 16  # of the settings line, the one number with a fraction
EV_KEY = 1

# Added to the boot page of the copy: it tells the test which mode the program chose by naming a theme after it
# (setTheme writes theme.txt at once), so the choice is read from a file the program writes.
BOOT_REPORTER = """<script>
window.addEventListener("load", function () {
  if (window.setTheme) window.setTheme("boot-" + document.documentElement.dataset.mode);
});
</script>
"""


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def run_test_class(cls, tests):
    """Runs the named tests of a test class (all of them when none are named); the exit status."""
    suite = (unittest.TestSuite(cls(t) for t in tests) if tests
             else unittest.TestLoader().loadTestsFromTestCase(cls))
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    return 0 if result.wasSuccessful() else 1


def make_app_copy(exe, dest):
    """The executable copied beside copies of its page folders; the boot page gets the mode reporter."""
    src = os.path.dirname(os.path.abspath(exe))
    os.makedirs(dest)
    shutil.copy2(exe, os.path.join(dest, "brindlewoxcast-testinput"))
    shutil.copytree(os.path.join(src, "ui"), os.path.join(dest, "ui"))
    os.makedirs(os.path.join(dest, "linux-ui"))
    boot = read_text(os.path.join(src, "linux-ui", "boot.html"))
    assert boot and "</body>" in boot, "the boot page beside the executable is missing"
    with open(os.path.join(dest, "linux-ui", "boot.html"), "w", encoding="utf-8") as f:
        f.write(boot.replace("</body>", BOOT_REPORTER + "</body>", 1))
    return os.path.join(dest, "brindlewoxcast-testinput")


class Control:
    """The fake input kernel's control socket inside a running test program."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # Longer than the page probe's own wait for the GTK thread (tests/program/page_probe.cpp).
        self.sock.settimeout(scaled(30))
        self.sock.connect(path)
        self.file = self.sock.makefile("rw", encoding="utf-8", newline="\n")

    def ask(self, command):
        self.file.write(command + "\n")
        self.file.flush()
        lines = []
        while True:
            line = self.file.readline()
            if not line:
                raise AssertionError("control socket closed during %r" % command)
            line = line.rstrip("\n")
            if line == "ok":
                return lines
            if line.startswith("error"):
                raise AssertionError("control command %r: %s" % (command, line))
            lines.append(line)

    def node(self, phys):
        """The last live uinput node with this phys, or None."""
        found = [int(l.split()[1]) for l in self.ask("find " + phys)]
        return found[-1] if found else None

    def nodes(self, phys, name=None):
        """Live nodes with this phys (and name), in creation order."""
        out = []
        for line in self.ask("nodes"):
            m = re.match(r"node (\d+) alive phys=(\S*) name=(.*)$", line)
            if m and m.group(2) == phys and (name is None or m.group(3) == name):
                out.append(int(m.group(1)))
        return out

    def writes(self, node):
        return parse_batches(self.ask("writes %d" % node))

    def press(self, node, code):
        self.ask("emit %d %d %d 1" % (node, EV_KEY, code))
        self.ask("emit %d %d %d 0" % (node, EV_KEY, code))

    def close(self):
        self.file.close()
        self.sock.close()


def parse_batches(lines):
    """'batch <usec> t:c:v ...' lines -> [(seconds, [(t, c, v), ...]), ...]."""
    out = []
    for line in lines:
        if not line.startswith("batch "):
            continue
        parts = line.split()
        events = [tuple(int(x) for x in p.split(":")) for p in parts[2:]]
        out.append((int(parts[1]) / 1e6, events))
    return out


def parse_dump(text):
    """The test build's exit dump -> {node: {"phys", "name", "alive", "batches", "held"}} and the exit code."""
    nodes, current, code = {}, None, None
    for line in text.splitlines():
        m = re.match(r"node (\d+) (alive|gone) phys=(\S*) name=(.*)$", line)
        if m:
            current = {"alive": m.group(2) == "alive", "phys": m.group(3), "name": m.group(4), "batches": [],
                       "held": []}
            nodes[int(m.group(1))] = current
        elif line.startswith("batch "):
            current["batches"] += parse_batches([line])
        elif line.startswith("held"):
            current["held"] = [int(x) for x in line.split()[1:]]
        elif line.startswith("exit "):
            code = int(line.split()[1])
    return nodes, code


def button_presses(batches, code=BTN_LEFT):
    """(time, value) of every change of the button in the batches, in order."""
    return [(t, v) for t, events in batches for (ty, c, v) in events if ty == EV_KEY and c == code]


class Program:
    """One start of the test program in its own fresh home (or in a given one)."""

    def __init__(self, case, args=(), init=FULL_ACCESS, home=None, env=None, control=True):
        self.case = case
        self.home = home or tempfile.mkdtemp(prefix="home-", dir=WORK)
        self.data = os.path.join(self.home, ".local", "share", "Brindlewoxcast")
        self.socket = os.path.join(self.home, "control.sock")
        self.dump_path = os.path.join(self.home, "input-dump.txt")
        self.log_path = os.path.join(self.home, "program-%d.log" % time.monotonic_ns())
        e = dict(os.environ)
        e.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            # Xvfb has no GL: without this WebKit's accelerated mode leaves the page blank in screenshots.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "BWC_TEST_INPUT_INIT": init,
        })
        os.makedirs(e["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        if control:
            e["BWC_TEST_INPUT_SOCKET"] = self.socket
            e["BWC_TEST_INPUT_DUMP"] = self.dump_path
        e.update(env or {})
        self.env = e
        self.args = list(args)
        self.proc = None
        self.ctl = None
        self.started = None

    def start(self, fresh_status=True):
        # A status file left by an earlier run in the same home would pass for this run's first poll. A start that
        # is only waited for (a second start handing over to a running one) leaves the running one's file alone.
        if fresh_status and os.path.exists(self.path("status.txt")):
            os.remove(self.path("status.txt"))
        self.log = open(self.log_path, "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([ARGS.app] + self.args, env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        return self

    def run(self, timeout=30):
        """Starts and waits for the end: (exit status, output)."""
        self.start(fresh_status=False)
        code = self.wait(timeout)
        return code, read_text(self.log_path) or ""

    def control(self):
        if not self.ctl:
            wait_for("the control socket", lambda: os.path.exists(self.socket) or self.exited())
            self.ctl = Control(self.socket)
        return self.ctl

    def path(self, name):
        return os.path.join(self.data, name)

    def read(self, name):
        return read_text(self.path(name))

    def exited(self):
        return self.proc.poll() is not None

    def wait(self, timeout=30):
        limit = scaled(timeout)
        try:
            return self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the program did not end within %d s; output:\n%s" % (limit, self.output()))

    def output(self):
        return read_text(self.log_path) or ""

    def status(self):
        """The main page's last status poll as a document, or None before the first one."""
        text = self.read("status.txt")
        if not text:
            return None
        try:
            return json.loads(text.splitlines()[0])
        except ValueError:
            return None

    def wait_main_page(self, timeout=30):
        return wait_for("the main page's first status poll", lambda: self.alive_check() and self.status(), timeout)

    def wait_boot_mode(self, timeout=30):
        text = wait_for("the boot page's mode", lambda: self.alive_check() and
                        (self.read("theme.txt") or "").startswith("boot-"), timeout)
        return self.read("theme.txt").splitlines()[0][len("boot-"):]

    def alive_check(self):
        if self.exited():
            raise AssertionError("the program ended early with %s; output:\n%s" % (self.proc.returncode, self.output()))
        return True

    def windows(self, name=None, visible=True):
        cmd = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--pid", str(self.proc.pid)]
        if name:
            cmd += ["--name", re.escape(name)]
        out = subprocess.run(cmd, capture_output=True, text=True).stdout
        return [int(w) for w in out.split()]

    def main_window(self, timeout=20):
        return wait_for("the main window", lambda: self.alive_check() and self.windows(TITLE), timeout)[0]

    def stop(self, sig=signal.SIGTERM, timeout=30):
        self.proc.send_signal(sig)
        code = self.wait(timeout)
        if self.ctl:
            self.ctl.close()
            self.ctl = None
        return code

    def dump(self):
        text = wait_for("the input dump", lambda: read_text(self.dump_path), 20)
        return parse_dump(text)

    def shot(self, name):
        os.makedirs(ARGS.shots, exist_ok=True)
        path = os.path.join(ARGS.shots, "%s-%s.png" % (self.case, name))
        subprocess.run(["import", "-window", "root", path], capture_output=True)
        return path

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.ctl:
            self.ctl.close()


def geometry(window):
    """(x, y, width, height) of the window's client area on the screen."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    def field(label):
        return int(re.search(label + r":\s+(-?\d+)", out).group(1))
    return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")


def app_settings(program):
    text = program.read("appsettings.txt") or ""
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def pointer():
    out = subprocess.run(["xdotool", "getmouselocation"], capture_output=True, text=True, timeout=scaled(10)).stdout
    m = re.match(r"x:(-?\d+) y:(-?\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else None


def move_pointer(x, y):
    # Not xdotool's --sync: it waits for a motion, and there is none when the pointer is already there.
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True, timeout=scaled(10))
    wait_for("the pointer at %d,%d" % (x, y), lambda: pointer() == (x, y), 20)


def move_pointer_off(*windows):
    """Puts the pointer on the bare desktop, on none of the given windows (the program's): a corner of the screen.
    The tools hold back clicks over the program's own windows."""
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, timeout=scaled(10)).stdout
    sw, sh = (int(v) for v in out.split())
    boxes = [geometry(w) for w in windows]
    for x, y in ((sw - 3, sh - 3), (2, sh - 3), (sw - 3, 2), (2, 2)):
        if not any(bx - 10 <= x < bx + bw + 10 and by - 40 <= y < by + bh + 10 for bx, by, bw, bh in boxes):
            move_pointer(x, y)
            return x, y
    raise AssertionError("no free corner of the screen for the pointer: %s" % boxes)


def active_window():
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
    return int(out) if out else None


HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness")
GNOME_HELPER_VERSION = 1  # the helper version this build installs and expects


class FakeGnomeShell:
    """The harness's fake GNOME Shell on this desktop's private session bus, with its control object."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HARNESS, "fake_gnome_shell.py")],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "READY":
            self.close()
            raise AssertionError("the fake GNOME Shell did not start: %r" % line)
        from gi.repository import Gio
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def control(self, method, signature=None, args=None):
        from gi.repository import Gio, GLib
        self.bus.call_sync("org.gnome.Shell", "/io/brindlewoxcast/Test", "io.brindlewoxcast.Test", method,
                           GLib.Variant(signature, args) if signature else None, None,
                           Gio.DBusCallFlags.NONE, int(scaled(5000)), None)

    def set_helper(self, loaded, version):
        self.control("SetShellVersion", "(s)", ("47.2",))
        self.control("SetHelper", "(bu)", (loaded, version))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(scaled(10))
        self.proc.stdout.close()


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.kill()

    def program(self, case, **kw):
        p = Program(case, **kw)
        self.programs.append(p)
        return p

    def assert_session_file_valid(self, text, what):
        """session.dat as the program writes it: the 36-field settings line, the current index, profiles with
        their 20-field settings line and 8-field event lines, numbers with '.' as the decimal point."""
        self.assertTrue(text and text.endswith("\n"), what + ": session.dat is missing or cut short")
        lines = text.splitlines()
        self.assertTrue(lines[0].startswith("SETTINGS:"), what)
        self.assertEqual(len(lines[0][9:].split(",")), 36, what + ": " + lines[0])
        self.assertRegex(lines[1], r"^CURRENT:\d+$", what)
        number = re.compile(r"^-?\d+(\.\d+)?(e[-+]\d+)?$")
        for line in lines[2:]:
            if line.startswith("PROFILE:"):
                continue
            if line.startswith("PROFILESETTINGS:"):
                self.assertEqual(len(line[16:].split(",")), 20, what + ": " + line)
                continue
            fields = line.split(",")
            self.assertEqual(len(fields), 8, what + ": event line " + line)
            for f in fields:
                self.assertRegex(f, number, what + ": event line " + line)


class FirstPage(ProgramTest):
    """Which page the program shows first, from the input access it finds."""

    CASES = [
        # name, fake kernel at start, earlier grant in macpermissions.txt, page shown
        ("NoAccess", "", False, "permissions"),
        ("NoAccessAfterAnEarlierGrant", "", True, "reset"),
        # The write access is remembered as soon as it is found, so the keyboard access it lacks counts as lost.
        ("WriteAccessButNoKeyboard", "uinput 1 1;plug mouse", False, "reset"),
        ("UinputReadOnlyAfterAnEarlierGrant", "uinput 1 0;plug keyboard", True, "reset"),
        ("FullAccess", FULL_ACCESS, False, "main"),
    ]

    def test_first_page_follows_input_access(self):
        for name, init, granted_before, page in self.CASES:
            with self.subTest(name):
                p = self.program("firstpage-" + name, init=init)
                if granted_before:
                    os.makedirs(p.data, mode=0o700)
                    with open(p.path("macpermissions.txt"), "w") as f:
                        f.write(GRANT_LINE + "\n")
                p.start()
                if page == "main":
                    p.wait_main_page()
                    self.assertFalse((p.read("theme.txt") or "").startswith("boot-"))
                else:
                    self.assertEqual(p.wait_boot_mode(), page)
                    self.assertIsNone(p.status(), "the boot page does not poll the tracker status")
                window = p.main_window()
                x, y, w, h = geometry(window)
                self.assertEqual((w, h), (420, 560))
                time.sleep(0.5)  # let the page paint before the picture
                p.shot(page)
                # A write access found at start is remembered, so a later loss leads to the "reset" mode.
                granted_now = init.startswith("uinput 1 1")
                lines = (p.read("macpermissions.txt") or "").splitlines()
                self.assertEqual(lines, [GRANT_LINE] if granted_now or granted_before else [])
                if granted_now and not granted_before:
                    self.assertEqual(os.stat(p.path("macpermissions.txt")).st_mode & 0o777, 0o600)
                self.assertEqual(p.stop(), 0)

    def test_the_main_window_keeps_its_least_size_while_running(self):
        p = self.program("firstpage-LeastSize")
        p.start()
        p.wait_main_page()
        window = p.main_window()
        self.assertEqual(geometry(window)[2:], (420, 560))
        # Asked for less than the page can be used at, as a person's drag or another program may: the window
        # stops at its least size, not only at start.
        subprocess.run(["xdotool", "windowsize", str(window), "100", "100"], check=True, timeout=scaled(10))
        size = wait_for("the window to take the size asked for", lambda: (lambda g: g != (420, 560) and g)(
            geometry(window)[2:]), 10)
        self.assertEqual(size, (380, 300))
        p.shot("least-size")
        self.assertEqual(p.stop(), 0)

    # The main window's bindings, in the order the program registers them: setTitleBarColors with the window's
    # title, the others in one run after the panel machinery has started.
    BINDINGS = [
        "setTitleBarColors", "setSnapAccent", "lockDragCursor", "unlockDragCursor", "bwcLinuxPaste", "resizeWindow",
        "updateSpammer", "startSpammer", "stopSpammer", "updateKeySpam", "startKeySpam", "stopKeySpam",
        "removeKeySpamTarget", "setKeySpamChordMode", "pickLocation", "popOutPanel", "prepareTearOff", "disarmTearOff",
        "expectTearOff", "setHoldMode", "updateTracker", "startRecording", "stopRecording", "continueRecording",
        "undoContinueRecording", "startPlayback", "stopPlayback", "optimizeMacro", "openTimelineEditor",
        "getMacroEvents", "getMacroEventsPage", "deleteEvent", "updateEventTime", "setTheme", "getSharedTheme",
        "getCustomThemes", "getSkinPiece", "getSkinFont", "importTheme", "deleteTheme", "getPendingThemeAlert",
        "exportProfile", "importProfile", "confirmMacroImport", "cancelMacroImport", "getPendingMacroImport",
        "cancelMacroImportCheck", "getAppSettings", "markWarningSeen", "setAppSetting", "setPanelOrder", "resetHotkeys", "openLink",
        "getTrackerStatus", "clearProfile", "addProfile", "deleteProfile", "switchProfile", "getProfiles",
        "getSettings", "startUpdate", "reassignKey", "bwcMacPermissionStatus", "bwcMacRequestPermission", "bwcMacAlert",
        "bwcLinuxInstallGnomeHelper", "bwcMacOpenSoftwareUpdate", "bwcMacContinue"]

    def test_both_first_pages_see_every_binding_in_registration_order(self):
        # Each binding defines its window function in a document-start script of its own, added when it is
        # bound, so the page's own properties that call native code come in the order of registration.
        # (Reading some of the window's own properties, such as its storage, throws on a page without an origin.)
        script = ("JSON.stringify(Object.keys(window).filter(n => { try { return typeof window[n] === 'function'"
                  " && /messageHandlers/.test(String(window[n])); } catch (e) { return false; } }))")
        for name, init, page in (("BindingsMain", FULL_ACCESS, "main"), ("BindingsBoot", "", "boot")):
            with self.subTest(name):
                p = self.program("firstpage-" + name, init=init).start()
                if page == "main":
                    p.wait_main_page()
                else:
                    p.wait_boot_mode()
                reply = p.control().ask("eval " + script)
                self.assertTrue(reply and reply[0].startswith("value "), reply)
                self.assertEqual(json.loads(reply[0][len("value "):]), self.BINDINGS)
                self.assertEqual(p.stop(), 0)

    # On GNOME Shell (a Wayland session whose desktop names GNOME; the windows still go to this X server) the
    # main page needs the helper extension active as well. Against the harness's fake GNOME Shell on the private
    # session bus: name, helper object loaded, its version, page shown.
    GNOME_CASES = [
        ("GnomeHelperActive", True, GNOME_HELPER_VERSION, "main"),
        ("GnomeHelperMissing", False, 0, "permissions"),
        ("GnomeHelperOutdated", True, GNOME_HELPER_VERSION + 1, "permissions"),
    ]

    def test_on_gnome_the_main_page_waits_for_the_helper(self):
        shell = FakeGnomeShell()
        self.addCleanup(shell.close)
        for name, loaded, version, page in self.GNOME_CASES:
            with self.subTest(name):
                shell.set_helper(loaded, version)
                p = self.program("firstpage-" + name,
                                 env={"XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "ubuntu:GNOME"}).start()
                if page == "main":
                    p.wait_main_page()
                    self.assertFalse((p.read("theme.txt") or "").startswith("boot-"))
                else:
                    self.assertEqual(p.wait_boot_mode(), page)
                    self.assertIsNone(p.status(), "the boot page does not poll the tracker status")
                # Access was granted and the capture started in every case: the helper alone chose the boot page,
                # and nothing of it sends the user back through the setup ("reset").
                ctl = p.control()
                wait_for("the keyboard's twin", lambda: ctl.node("bwc-twin") is not None)
                self.assertEqual((p.read("macpermissions.txt") or "").splitlines(), [GRANT_LINE])
                p.main_window()
                time.sleep(0.5)  # let the page paint before the picture
                p.shot(page)
                self.assertEqual(p.stop(), 0)

    def test_access_granted_while_the_boot_page_shows_starts_capture(self):
        p = self.program("firstpage-GrantedLater", init="").start()
        self.assertEqual(p.wait_boot_mode(), "permissions")
        ctl = p.control()
        ctl.ask("uinput 1 1")
        keyboard = int(ctl.ask("plug keyboard")[0].split()[1])
        # The boot page's status poll records the grant and starts input capture: the keyboard gets its twin.
        wait_for("the keyboard's twin", lambda: ctl.node("bwc-twin") is not None)
        wait_for("the remembered grant", lambda: (p.read("macpermissions.txt") or "") == GRANT_LINE + "\n")
        wait_for("the keyboard's grab", lambda: ctl.ask("grabbed %d" % keyboard) == ["yes"])
        p.shot("capturing")
        self.assertEqual(p.stop(), 0)
        nodes, code = p.dump()
        self.assertEqual(code, 0)
        # Shutdown stopped the capture: the twin is gone and the keyboard is no longer grabbed.
        twins = [n for n in nodes.values() if n["phys"] == "bwc-twin"]
        self.assertTrue(twins and not any(t["alive"] for t in twins))


class Handover(ProgramTest):
    """A second start hands its files to the running program and ends; opened files reach the page."""

    def write_files(self, folder):
        macro = os.path.join(folder, "Handed Over.bwcmacro")
        with open(macro, "w") as f:
            f.write("Handed Over\n0,0.5,10,20,0,0,0,0\n3,0.75,0,0,0,65,1,0\n")
        theme = os.path.join(folder, "broken.bwctheme")
        with open(theme, "w") as f:
            f.write("not a theme")
        return macro, theme

    def test_second_start_hands_over_its_files_and_exits_0(self):
        first = self.program("handover-first").start()
        first.wait_main_page()
        window = first.main_window()
        # The first run's placement is saved, at the size the window opened with.
        wait_for("the saved placement", lambda: (app_settings(first).get("windowWidth"),
                                                 app_settings(first).get("windowHeight")) == ("420", "560"))
        subprocess.run(["xdotool", "windowminimize", "--sync", str(window)], check=True, timeout=scaled(10))
        wait_for("the window to be minimised", lambda: window not in first.windows(TITLE))

        macro, theme = self.write_files(first.home)
        second = self.program("handover-second", home=first.home, control=False, args=[macro, theme])
        code, out = second.run(timeout=20)
        self.assertEqual(code, 0, out)

        # The running program takes the files and comes to the front.
        wait_for("the handed-over profile in the status poll",
                 lambda: "Handed Over" in json.dumps(first.status() or {}))
        wait_for("the main window back in front", lambda: active_window() == window)
        self.assertFalse(first.read("pending-open.txt"), "the running program took the pending files")
        time.sleep(0.5)
        first.shot("theme-refused")
        self.assertEqual(first.stop(), 0)
        session = first.read("session.dat")
        self.assert_session_file_valid(session, "after the hand-over")
        self.assertIn("PROFILE:Handed Over\n", session)
        self.assertIn("\n0,0.5,10,20,0,0,0,0\n", session)

    def test_a_copy_started_from_another_path_hands_over(self):
        # An image mounted at a new path on every start, or a second install: still the one program.
        first = self.program("handover-other-path-first").start()
        first.wait_main_page()
        window = first.main_window()
        subprocess.run(["xdotool", "windowminimize", "--sync", str(window)], check=True, timeout=scaled(10))
        wait_for("the window to be minimised", lambda: window not in first.windows(TITLE))
        other = make_app_copy(ARGS.exe, os.path.join(first.home, "mnt"))
        macro, _ = self.write_files(first.home)
        env = self.program("handover-other-path-second", home=first.home, control=False).env
        second = subprocess.run([other, macro], env=env, capture_output=True, text=True, timeout=scaled(20))
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        wait_for("the handed-over profile in the status poll",
                 lambda: "Handed Over" in json.dumps(first.status() or {}))
        wait_for("the main window back in front", lambda: active_window() == window)
        self.assertEqual(first.stop(), 0)

    def test_files_that_cannot_be_written_fail_the_second_start_and_show_in_the_window(self):
        # The second start may write no byte (as on a full disk): it must not end as if the files were handed
        # over. It fails and says why, and the running program, woken all the same, tells the user.
        first = self.program("handover-lost-first").start()
        first.wait_main_page()
        macro, _ = self.write_files(first.home)
        env = self.program("handover-lost-second", home=first.home, control=False).env

        def no_bytes_written():
            import resource
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a failed write, not a killed process

        second = subprocess.run([ARGS.exe, macro], env=env, capture_output=True, text=True, timeout=scaled(20),
                                preexec_fn=no_bytes_written)
        self.assertEqual(second.returncode, 1, second.stdout + second.stderr)
        self.assertIn("could not hand %s over to the running copy" % macro, second.stderr)
        dialog = wait_for("the alert dialog of the lost files",
                          lambda: [w for w in first.windows() if w != first.main_window()])
        self.assertEqual(len(dialog), 1)
        time.sleep(0.5)
        first.shot("handover-lost")
        self.assertNotIn("Handed Over", json.dumps(first.status()))
        self.assertFalse(first.read("pending-open.txt"), "no half path is left for the running program")
        self.assertEqual(first.stop(), 0)

    def test_a_lock_held_by_another_program_stops_the_start(self):
        home = tempfile.mkdtemp(prefix="home-", dir=WORK)
        data = os.path.join(home, ".local", "share", "Brindlewoxcast")
        os.makedirs(data, mode=0o700)
        import fcntl
        with open(os.path.join(data, "instance.lock"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)  # this test is not the program
            p = self.program("lock-held-by-another", home=home)
            code, out = p.run(timeout=20)
        self.assertEqual(code, 1, out)
        self.assertIn("which is not this program", out)
        self.assertEqual(sorted(os.listdir(data)), ["instance.lock"], "no data file was touched")
        self.assertEqual(p.windows(), [])

    def test_a_second_start_still_looking_for_the_running_copy_ends_on_a_termination_signal(self):
        # A lock held by a program that is not this one: the start looks for the running copy for a moment
        # before it gives up with 1. Ctrl+C, a kill or a closed terminal then must end it at once, by the signal.
        home = tempfile.mkdtemp(prefix="home-", dir=WORK)
        data = os.path.join(home, ".local", "share", "Brindlewoxcast")
        os.makedirs(data, mode=0o700)
        import fcntl
        with open(os.path.join(data, "instance.lock"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                name = signal.Signals(sig).name
                with self.subTest(name):
                    p = self.program("second-start-" + name, home=home, control=False).start(fresh_status=False)
                    # The signal goes to a start that is past taking the lock and waiting; one sent earlier would
                    # end any program by the default action.
                    wait_for("the start to wait for the running copy",
                             lambda: p.exited() or main_thread_sleeps(p.proc.pid), 20)
                    p.proc.send_signal(sig)
                    self.assertEqual(p.wait(20), -sig, "ended by itself instead of by %s; output:\n%s"
                                     % (name, p.output()))

    def refused_lines(self, p):
        """The lines of refused files in the main page, read through the page probe."""
        lines = p.control().ask("eval JSON.stringify([...document.querySelectorAll('#toasts .refusal span')]"
                                ".map((s) => s.textContent))")
        assert len(lines) == 1 and lines[0].startswith("value "), lines
        return json.loads(lines[0][len("value "):])

    def test_files_named_at_start_wait_for_the_page(self):
        home = tempfile.mkdtemp(prefix="home-", dir=WORK)
        macro, theme = self.write_files(home)
        p = self.program("openfiles-at-start", home=home, args=[theme, macro]).start()
        p.wait_main_page()
        self.assertIn("Handed Over", json.dumps(p.status()))
        # The theme's refusal was kept until the page was ready; the page names it in a line of its own.
        lines = wait_for("the refused theme's line", lambda: self.refused_lines(p))
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("broken.bwctheme: "), lines)
        self.assertEqual([w for w in p.windows() if w != p.main_window()], [], "no dialog shows")
        p.shot("pending-refusal")
        self.assertEqual(p.stop(), 0)

    def test_refused_files_handed_over_are_named_and_a_termination_signal_still_ends_at_once(self):
        # As a log-out meets it: files from a file manager, some refused, a change, the clicker running.
        first = self.program("handover-refused").start()
        first.wait_main_page()
        ctl = first.control()
        macro, _ = self.write_files(first.home)
        refused = []
        for name in ("one.bwcmacro", "two.bwcmacro", "three.bwcmacro", "four.bwcmacro"):
            path = os.path.join(first.home, name)
            open(path, "w").close()
            refused.append(path)
        for path in refused[:2] + [macro] + refused[2:]:
            second = self.program("handover-refused-second", home=first.home, control=False, args=[path])
            code, out = second.run(timeout=20)
            self.assertEqual(code, 0, out)
        lines = wait_for("a line for every refused file", lambda: len(self.refused_lines(first)) == 4 and
                         self.refused_lines(first))
        self.assertEqual(sorted(l.split(":")[0] for l in lines), sorted(os.path.basename(r) for r in refused))
        self.assertEqual([w for w in first.windows() if w != first.main_window()], [], "no dialog shows")
        wait_for("the handed-over profile", lambda: "Handed Over" in json.dumps(first.status() or {}))
        wait_for("the keyboard's grab", lambda: ctl.ask("grabbed 0") == ["yes"])
        move_pointer_off(first.main_window())
        ctl.press(0, KEY_F6)
        wait_for("the clicker", lambda: (first.status() or {}).get("autoClicking") is True)
        first.shot("refused-lines")
        started = time.monotonic()
        first.proc.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(10), 0, first.output())
        took = time.monotonic() - started
        self.assertLess(took, scaled(2), "the end took %.1f s" % took)
        session = first.read("session.dat")
        self.assert_session_file_valid(session, "after the end")
        self.assertIn("PROFILE:Handed Over\n", session)


class Signals(ProgramTest):
    """Every termination signal ends the program with 0, the session and the placement saved; a start after a
    kill clears what the killed process's cut writes left."""

    def test_termination_signals_save_and_exit_0(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            name = signal.Signals(sig).name
            with self.subTest(name):
                p = self.program("signals-" + name).start()
                p.wait_main_page()
                window = p.main_window()
                subprocess.run(["xdotool", "windowmove", "--sync", str(window), "150", "120"], check=True,
                               timeout=scaled(10))
                moved = geometry(window)
                self.assertEqual(p.stop(sig), 0, p.output())
                self.assert_session_file_valid(p.read("session.dat"), name)
                settings = app_settings(p)
                self.assertEqual((settings["windowWidth"], settings["windowHeight"]), ("420", "560"))

                # The next start puts the window back where it was.
                again = self.program("signals-%s-again" % name, home=p.home).start()
                again.wait_main_page()
                wait_for("the restored placement %s" % (moved,), lambda: geometry(again.main_window()) == moved)
                self.assertEqual(again.stop(), 0)


    def test_the_start_after_a_kill_removes_what_cut_writes_left(self):
        p = self.program("signals-killed").start()
        p.wait_main_page()
        killed = p.proc.pid
        p.kill()
        # What writes cut short by the kill leave: each file's temporary (its name, ".tmp-", six letters or digits),
        # and a theme installation's. Beside them names that only look like one and the user's copies, which stay.
        left = ["session.dat.tmp-Ab3xY9", "appsettings.txt.tmp-k2LmN0", "status.txt.tmp-Zz9aA1", "theme.txt.tmp-qwERt5",
                "panelsettings.txt.tmp-00aB1c", "macroevents.txt.tmp-Xy12Zw", "timeline-load.txt.tmp-Lo4dEd",
                "timeline-save.json.tmp-S4v3dd", "timeline-result.txt.tmp-R3sul7", "timeline-state.txt.tmp-St4t3x",
                "timeline-window.txt.tmp-W1nd0w", "timeline.pid.tmp-P1dP1d", os.path.join("themes", ".install-Th3m3s")]
        kept = ["status.txt.tmp-Ab3xY", "session.dat.backup", "macroevents.txt.backup", "theme.txt.tmp-Ab3xY9z",
                os.path.join("themes", "Mine.bwctheme")]
        os.makedirs(p.path("themes"), exist_ok=True)
        for name in left + kept:
            with open(p.path(name), "w") as f:
                f.write("x")
        outside = os.path.join(p.home, "the-users-file")
        with open(outside, "w") as f:
            f.write("keep")
        os.symlink(outside, p.path("appsettings.txt.tmp-L1nk3d"))
        kept.append("appsettings.txt.tmp-L1nk3d")
        again = self.program("signals-killed-again", home=p.home).start()
        again.wait_main_page()
        for name in left:
            self.assertFalse(os.path.lexists(p.path(name)), name + " was left")
        for name in kept:
            self.assertTrue(os.path.lexists(p.path(name)), name + " was removed")
        self.assertTrue(os.path.exists(outside))
        self.assertFalse(os.path.lexists(p.path("win-%d.sock" % killed)), "the killed process's peer socket")
        self.assertEqual(again.stop(), 0)

    def test_wake_up_signals_during_start_up_are_not_fatal(self):
        p = self.program("signals-during-start-up").start()
        # main's first lines ignore both signals until their handlers exist: sent as soon as that is so.
        wait_for("main to ignore or catch the wake-up signals", lambda: p.alive_check() and all(
            signal_is_handled(p.proc.pid, sig) for sig in (signal.SIGUSR1, signal.SIGUSR2)))
        p.proc.send_signal(signal.SIGUSR2)
        p.proc.send_signal(signal.SIGUSR1)
        p.wait_main_page()
        # The main process has no use for SIGUSR1 (it tells panels that themes changed). A fatal signal would
        # end the process before any of its threads ran on: an answer through the control socket after it
        # shows it was not.
        p.proc.send_signal(signal.SIGUSR1)
        p.control().ask("nodes")
        p.alive_check()
        self.assertEqual(p.stop(), 0)
        # A normal start prints nothing of its own, nor do the web processes it starts.
        self.assertNotIn("invalid option", p.output())


class Clicker(ProgramTest):
    """The auto clicker, started and stopped by its hotkey on the fake keyboard, clicks at its interval on the
    fake inject device, and no button is left held when the program ends."""

    def run_clicker(self, case, env=None, home=None):
        p = self.program(case, env=env, home=home).start()
        p.wait_main_page()
        ctl = p.control()
        keyboard = 0  # the first device plugged by FULL_ACCESS
        inject = wait_for("the inject device", lambda: ctl.nodes("bwc-inject"))[0]
        twin = wait_for("the keyboard's twin", lambda: ctl.nodes("bwc-twin", "Fake Keyboard"))[0]
        # Until the keyboard is grabbed (a moment after capture starts) its keys also reach the desktop.
        wait_for("the keyboard's grab", lambda: ctl.ask("grabbed %d" % keyboard) == ["yes"])

        # Over the program's own window the clicks would be held back: the pointer rests on the bare desktop.
        move_pointer_off(p.main_window())
        # The press on the clock of the injected input's times (the program's steady clock, the same as ours).
        pressed = time.monotonic() - int(ctl.ask("epoch")[0].split()[1]) / 1e6
        ctl.press(keyboard, KEY_F6)
        presses = wait_for("six clicks", lambda: len([v for t, v in button_presses(ctl.writes(inject)) if v == 1]) >= 6
                           and button_presses(ctl.writes(inject)))
        downs = [t for t, v in presses if v == 1]
        gaps = [b - a for a, b in zip(downs, downs[1:])]
        # The interval is 100 ms. Click k is due k intervals after the run's start, which comes after the press; a
        # click may be late on a busy machine, the first one too, but never early. Counted from the press, not
        # from the first click: a clicker that fell behind makes up its slots at half-interval spacing, so the
        # click after a late first one rightly comes sooner. Nor does any click come within half an interval of
        # the one before (a desktop would read a double click). Both hold however loaded the machine is; a burst
        # or a halved interval still shows. The clocks' readings are whole microseconds: 1 ms covers that.
        grain = 0.001
        early = [(k, downs[k] - pressed) for k in range(len(downs)) if downs[k] - pressed < k * 0.1 - grain]
        self.assertEqual(early, [], (downs[0] - pressed, gaps))
        self.assertGreaterEqual(min(gaps), 0.05 - grain, gaps)
        # And on average not far off: within three times what a 100 ms sleep of this process takes now, while
        # the clicker runs beside it.
        floor = sleep_floor(0.1)
        self.assertLess(statistics.median(gaps), 3 * floor, (gaps, floor))
        wait_for("the status poll to show the clicker", lambda: (p.status() or {}).get("autoClicking") is True, 20)
        p.shot("clicking")
        # The hotkey is swallowed: F6 never reaches the desktop through the keyboard's twin.
        self.assertEqual(button_presses(ctl.writes(twin), KEY_F6), [])

        # F6 again stops it; nothing more is clicked.
        ctl.press(keyboard, KEY_F6)
        wait_for("the clicker to stop", lambda: (p.status() or {}).get("autoClicking") is False, 20)
        count = len(ctl.writes(inject))
        time.sleep(0.4)
        self.assertEqual(len(ctl.writes(inject)), count)

        # Started once more, it is still running when the program is told to end.
        ctl.press(keyboard, KEY_F6)
        wait_for("more clicks", lambda: len(ctl.writes(inject)) >= count + 4)
        self.assertEqual(p.stop(), 0)
        nodes, code = p.dump()
        self.assertEqual(code, 0)
        presses = button_presses(nodes[inject]["batches"])
        self.assertEqual(presses[-1][1], 0, "the last thing done to the left button is its release")
        for n in nodes.values():
            self.assertEqual(n["held"], [], "%s was destroyed with keys held" % n["name"])
        return p

    def test_hotkey_starts_and_stops_the_auto_clicker(self):
        p = self.run_clicker("clicker")
        self.assert_session_file_valid(p.read("session.dat"), "after clicking")

    def test_a_recording_running_at_exit_is_saved(self):
        p = self.program("recording-at-exit").start()
        p.wait_main_page()
        ctl = p.control()
        keyboard = 0
        wait_for("the keyboard's grab", lambda: ctl.ask("grabbed %d" % keyboard) == ["yes"])
        ctl.press(keyboard, KEY_F8)
        wait_for("the recording", lambda: (p.status() or {}).get("state") == "Recording", 20)
        for _ in range(3):
            ctl.press(keyboard, KEY_A)
        # Ended while still recording, well before the next autosave: shutdown's own save keeps the keys.
        self.assertEqual(p.stop(), 0)
        session = p.read("session.dat")
        self.assert_session_file_valid(session, "after a recording")
        key_lines = [l for l in session.splitlines() if re.match(r"^3,[^,]+,0,0,0,65,[01],0$", l)]
        self.assertEqual([l.split(",")[6] for l in key_lines], ["1", "0"] * 3, session)
        # The recorded keys went on to the desktop through the keyboard's twin; none is left held.
        nodes, _ = p.dump()
        twin = [n for n in nodes.values() if n["phys"] == "bwc-twin" and n["name"] == "Fake Keyboard"][0]
        self.assertEqual([v for _, v in button_presses(twin["batches"], KEY_A)], [1, 0] * 3)
        self.assertEqual(twin["held"], [])


class Locale(Clicker):
    """The same run under a comma-decimal locale writes files that read back the same everywhere."""

    def test_comma_decimal_locale_writes_valid_files(self):
        # The locale must exist, or the program would quietly run in "C" and prove nothing.
        import locale
        locale.setlocale(locale.LC_NUMERIC, "de_DE.UTF-8")
        self.assertEqual(locale.localeconv()["decimal_point"], ",")
        locale.setlocale(locale.LC_NUMERIC, "C")
        home = tempfile.mkdtemp(prefix="home-", dir=WORK)
        data = os.path.join(home, ".local", "share", "Brindlewoxcast")
        os.makedirs(data, mode=0o700)
        # A session from an earlier run, with fractional times and a playback speed of 1.5.
        first = self.program("locale-prepare", home=home).start()
        first.wait_main_page()
        self.assertEqual(first.stop(), 0)
        fields = first.read("session.dat").splitlines()[0][9:].split(",")
        fields[PLAYBACK_SPEED_FIELD] = "1.5"
        with open(os.path.join(data, "session.dat"), "w") as f:
            f.write("SETTINGS:" + ",".join(fields) + "\nCURRENT:1\nPROFILE:Default Tracking Profile\nPROFILE:Fractions\n"
                    "0,0.25,10,20,0,0,0,0\n3,1.125,0,0,0,65,1,0\n3,12.5,0,0,0,65,0,0\n")

        p = self.run_clicker("locale", env={"LC_ALL": "de_DE.UTF-8", "LANG": "de_DE.UTF-8"}, home=home)
        session = p.read("session.dat")
        self.assert_session_file_valid(session, "under de_DE.UTF-8")
        self.assertIn("PROFILE:Fractions\n", session)
        self.assertIn("\n0,0.25,10,20,0,0,0,0\n3,1.125,0,0,0,65,1,0\n3,12.5,0,0,0,65,0,0\n", session)
        self.assertEqual(session.splitlines()[0][9:].split(",")[PLAYBACK_SPEED_FIELD], "1.5")
        for line in (p.read("appsettings.txt") or "").splitlines():
            self.assertRegex(line, r"^[A-Za-z]+=", line)
            value = line.split("=", 1)[1]
            if re.match(r"^-?[\d.,]+$", value):
                self.assertNotIn(",", value, line)


class Roles(ProgramTest):
    """The first arguments choose the role; the update self-test wins wherever it stands."""

    SELFTEST = [
        ("Alone", ["--selftest-update=/nonexistent/vectors"]),
        ("AfterChild", ["--child", "panel-profile", "--selftest-update=/nonexistent/vectors"]),
        ("AfterAFile", ["x.bwcmacro", "--selftest-update=/nonexistent/vectors", "--timeline"]),
    ]

    def test_self_test_anywhere_runs_only_the_self_test(self):
        for name, args in self.SELFTEST:
            with self.subTest(name):
                p = self.program("roles-selftest-" + name, args=args, control=False)
                code, out = p.run(timeout=20)
                # This build has no update rules to test, which is not a pass.
                self.assertEqual(code, 1, out)
                self.assertTrue(out.endswith("SELFTEST-UPDATE: FAILURES ABOVE\n"), out)
                self.assertFalse(os.path.exists(p.path("instance.lock")), "the main process did not start")

    def test_child_and_timeline_alone_start_their_roles(self):
        for name, args in (("TimelineWithoutId", ["--timeline"]),):
            with self.subTest(name):
                p = self.program("roles-" + name, args=args, control=False)
                code, out = p.run(timeout=20)
                self.assertEqual(code, 0, out)
                self.assertFalse(os.path.exists(p.path("instance.lock")), "the main process did not start")
        # A panel process without its argument shows an empty panel window titled "Panel" until it is ended.
        p = self.program("roles-ChildAlone", args=["--child"], control=False).start()
        wait_for("the panel window", lambda: p.alive_check() and p.windows("Brindlewoxcast - Panel"), 30)
        self.assertFalse(os.path.exists(p.path("instance.lock")), "the main process did not start")
        self.assertEqual(p.stop(), -signal.SIGTERM, "SIGTERM ends a panel process at once")

    def test_windows_carry_the_program_name_as_their_class(self):
        # What a desktop's window rules and grouping match: the program's name, never the file's.
        p = self.program("roles-window-class").start()
        p.wait_main_page()
        out = subprocess.run(["xprop", "-id", str(p.main_window()), "WM_CLASS"], capture_output=True, text=True,
                             timeout=scaled(10)).stdout
        self.assertEqual(out.strip(), 'WM_CLASS(STRING) = "brindlewoxcast-pro", "Brindlewoxcast-pro"')
        self.assertEqual(p.stop(), 0)

    def test_a_file_or_a_manifest_option_first_starts_the_main_process(self):
        for name, first in (("MacroFile", None), ("ManifestOption", "--update-manifest=/nowhere/manifest.json")):
            with self.subTest(name):
                home = tempfile.mkdtemp(prefix="home-", dir=WORK)
                macro = os.path.join(home, "From Start.bwcmacro")
                with open(macro, "w") as f:
                    f.write("From Start\n0,0.5,1,2,0,0,0,0\n")
                args = ([first] if first else []) + [macro]
                p = self.program("roles-" + name, home=home, args=args).start()
                p.wait_main_page()
                self.assertIn("From Start", json.dumps(p.status()))
                self.assertEqual(p.stop(), 0)


EDITOR_TITLE = "Brindlewoxcast - Timeline Editor"


def thread_cpu_seconds(pid, name):
    """CPU seconds used so far by the thread of that name in the process (None when there is none)."""
    tick = os.sysconf("SC_CLK_TCK")
    for tid in os.listdir("/proc/%d/task" % pid):
        if (read_text("/proc/%d/task/%s/comm" % (pid, tid)) or "").strip() == name:
            fields = read_text("/proc/%d/task/%s/stat" % (pid, tid)).rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / tick
    return None


def thread_names(pid):
    return [(read_text("/proc/%d/task/%s/comm" % (pid, tid)) or "").strip() for tid in os.listdir("/proc/%d/task" % pid)]


def process_wakeups(pid):
    """The voluntary context switches of every thread of the process so far."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        for row in (read_text("/proc/%d/task/%s/status" % (pid, tid)) or "").splitlines():
            if row.startswith("voluntary_ctxt_switches:"):
                total += int(row.split()[1])
    return total


def signal_is_handled(pid, sig):
    """Whether the process ignores or catches the signal (its bit in SigIgn or SigCgt of /proc/PID/status)."""
    masks = {}
    for line in (read_text("/proc/%d/status" % pid) or "").splitlines():
        key, _, value = line.partition(":")
        if key in ("SigIgn", "SigCgt"):
            masks[key] = int(value.strip(), 16)
    bit = 1 << (int(sig) - 1)
    return any(m & bit for m in masks.values())


# The sleep calls' numbers in /proc/PID/syscall, per machine.
SLEEP_SYSCALLS = {"x86_64": {35, 230}, "aarch64": {101, 115}}


def main_thread_sleeps(pid):
    """Whether the process's main thread is in a timed sleep (nanosleep or clock_nanosleep) right now."""
    text = read_text("/proc/%d/syscall" % pid) or ""
    fields = text.split()
    return bool(fields) and fields[0].isdigit() and int(fields[0]) in SLEEP_SYSCALLS.get(os.uname().machine, set())


def process_state(pid):
    """The one-letter state of a process ("Z" for a zombie), or None when it is gone."""
    text = read_text("/proc/%d/stat" % pid)
    return text.rsplit(")", 1)[1].split()[0] if text else None


class TimelineEditor(ProgramTest):
    """The editor process started from the main page, as a person opens it, and its life beside the main process."""

    def open_editor(self, case):
        p = self.program(case, env={"BWC_TEST_EDITOR_SOCKET": ""})
        p.env["BWC_TEST_EDITOR_SOCKET"] = os.path.join(p.home, "editor.sock")
        p.start()
        p.wait_main_page()
        clicked = time.monotonic()
        p.control().ask("eval document.getElementById('ev-timeline').click()")
        window = wait_for("the editor window", lambda: self.editor_windows(), 20)[0]
        pid = int(wait_for("timeline.pid", lambda: p.read("timeline.pid"), 10))
        editor = Control(wait_for("the editor's probe socket", lambda: os.path.exists(p.env["BWC_TEST_EDITOR_SOCKET"])
                                  and p.env["BWC_TEST_EDITOR_SOCKET"], 10))
        wait_for("the editor page", lambda: editor.ask("eval document.title") == ["value " + EDITOR_TITLE], 10)
        print("%s: click to editor page ready %.2f s" % (case, time.monotonic() - clicked))
        return p, window, pid, editor

    def copy_env(self, p, probe):
        """The environment a copy started by the main process sees: without the main process's control socket."""
        env = {k: v for k, v in p.env.items() if not k.startswith("BWC_TEST_INPUT_")}
        if not probe:
            env.pop("BWC_TEST_EDITOR_SOCKET", None)
        return env

    def editor_windows(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", re.escape(EDITOR_TITLE)],
                             capture_output=True, text=True).stdout
        return [int(w) for w in out.split()]

    def editor_eval(self, editor, script):
        reply = editor.ask("eval " + script)
        return reply[0][len("value "):] if reply else None

    def request_close(self, window):
        subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], capture_output=True)
        # Through the window manager's own key binding, so the window gets a real close request.
        subprocess.run(["xdotool", "key", "alt+F4"], capture_output=True)

    def test_the_main_page_opens_one_editor_and_a_second_start_raises_it(self):
        p, window, pid, editor = self.open_editor("timeline-Open")
        self.assertTrue(os.path.exists("/proc/%d" % pid))
        p.shot("editor")
        # The editor follows the state file and the main process through watches: once the main process has taken
        # its word, no thread of ours is left in it to wake.
        wait_for("the editor's word taken", lambda: thread_cpu_seconds(pid, "BWC timeline an") is None, 10)
        self.assertEqual([n for n in thread_names(pid) if n.startswith("BWC timeline")], [])
        before = (thread_cpu_seconds(p.proc.pid, "BWC timeline st"), process_wakeups(pid))
        time.sleep(5)
        after = (thread_cpu_seconds(p.proc.pid, "BWC timeline st"), process_wakeups(pid))
        print("idle over 5 s: main watcher %.2f %% CPU, editor process %.1f wake-ups/s" %
              (100 * (after[0] - before[0]) / 5, (after[1] - before[1]) / 5))
        # The main window in front; a second start brings the running editor forward and ends with 0.
        subprocess.run(["xdotool", "windowactivate", "--sync", str(p.main_window())], capture_output=True, timeout=scaled(10))
        wait_for("the main window in front", lambda: active_window() == p.main_window(), 10)
        other = subprocess.Popen([ARGS.app, "--timeline", str(p.proc.pid)], env=self.copy_env(p, probe=False))
        self.assertEqual(other.wait(scaled(20)), 0)
        self.assertEqual(p.read("timeline.pid"), str(pid), "the running editor's pid file is left alone")
        self.assertEqual(len(self.editor_windows()), 1)
        wait_for("the running editor in front", lambda: active_window() == window, 10)
        self.request_close(window)
        wait_for("the editor to end", lambda: process_state(pid) in (None,), 10)
        self.assertFalse(os.path.exists(p.path("timeline.pid")))
        self.assertEqual(p.stop(), 0)

    def test_closing_with_unsaved_edits_asks_and_the_window_stays(self):
        p, window, pid, editor = self.open_editor("timeline-ClosePrompt")
        self.editor_eval(editor, "tlSetDirty('1'), 'set'")
        self.request_close(window)
        wait_for("the page's close question", lambda: self.editor_eval(
            editor, "String(document.getElementById('modal-back').classList.contains('shown'))") == "true", 10)
        time.sleep(0.4)
        p.shot("prompt")
        time.sleep(0.3)
        self.assertEqual(len(self.editor_windows()), 1, "the window stays")
        self.editor_eval(editor, "setTimeout(() => tlCloseWindow(''), 50), 'closing'")
        wait_for("the editor to end", lambda: process_state(pid) is None, 10)
        self.assertEqual(p.stop(), 0)

    def test_the_size_and_maximised_state_are_remembered(self):
        p, window, pid, editor = self.open_editor("timeline-Size")
        subprocess.run(["xdotool", "windowsize", "--sync", str(window), "900", "600"], capture_output=True)
        # The editor keeps the size GTK reports at the close: closed once its page has the new size too, which
        # comes after GTK took the window manager's answer.
        wait_for("the editor's page at the new size", lambda: abs(int(self.editor_eval(
            editor, "String(window.innerWidth)")) - 900) + abs(int(self.editor_eval(
                editor, "String(window.innerHeight)")) - 600) <= 80, 10)
        self.request_close(window)
        wait_for("the editor to end", lambda: process_state(pid) is None, 10)
        w, h = (int(v) for v in p.read("timeline-window.txt").split()[:2])
        self.assertLessEqual(abs(w - 900) + abs(h - 600), 80, p.read("timeline-window.txt"))
        with open(p.path("timeline-window.txt"), "w") as f:
            f.write("800 500 max")
        p.control().ask("eval document.getElementById('ev-timeline').click()")
        window = wait_for("the editor window again", lambda: self.editor_windows(), 20)[0]
        state = wait_for("a maximised editor", lambda: "MAXIMIZED" in subprocess.run(
            ["xprop", "-id", str(window), "_NET_WM_STATE"], capture_output=True, text=True).stdout and "yes", 10)
        self.assertTrue(state)
        p.shot("maximised")
        self.request_close(window)
        wait_for("the maximised editor to end", lambda: not self.editor_windows(), 10)
        self.assertTrue(p.read("timeline-window.txt").endswith(" max"), p.read("timeline-window.txt"))
        self.assertEqual(p.stop(), 0)

    def test_when_the_main_process_dies_a_clean_editor_ends_and_a_dirty_one_says_so(self):
        p, window, pid, editor = self.open_editor("timeline-MainGoneClean")
        p.proc.kill()
        killed = time.monotonic()
        p.proc.wait()
        wait_for("the clean editor to end", lambda: process_state(pid) in (None, "Z"), 5)
        took = time.monotonic() - killed
        self.assertFalse(os.path.exists(p.path("timeline.pid")))
        print("main process death to editor exit: %.2f s" % took)
        q, window, pid, editor = self.open_editor("timeline-MainGoneDirty")
        self.editor_eval(editor, "tlSetDirty('1'), 'set'")
        q.proc.kill()
        q.proc.wait()
        wait_for("the ended notice", lambda: self.editor_eval(
            editor, "String(document.getElementById('gone-banner').classList.contains('shown'))") == "true", 6)
        time.sleep(0.4)  # the notice painted
        q.shot("main-gone")
        self.assertIsNotNone(process_state(pid), "the dirty editor keeps running")
        self.editor_eval(editor, "setTimeout(() => tlCloseWindow(''), 50), 'closing'")
        wait_for("the dirty editor to end", lambda: process_state(pid) in (None, "Z"), 10)

    def test_the_main_process_reaps_an_editor_that_ended(self):
        p, window, pid, editor = self.open_editor("timeline-Reap")
        self.editor_eval(editor, "setTimeout(() => tlCloseWindow(''), 50), 'closing'")
        wait_for("the editor reaped (no zombie left)", lambda: process_state(pid) is None, 10)
        self.assertEqual(p.stop(), 0)

    # ---- Load and save through the running program ----

    MACRO = ("Typing Test\n"
             "0,0.25,100,200,0,0,0,0\n"
             "3,0.5,0,0,0,65,1,0\n"
             "3,0.75,0,0,0,65,0,0\n"
             "2,1,100,200,6,0,0,0\n"
             "4,1.5,0,0,0,0,0,120\n")
    # The rows a person should see for MACRO: number, time, type in words, details, position.
    MACRO_ROWS = [["1", "0.250", "Move to", "", "100, 200"],
                  ["2", "0.500", "Key down", "A", ""],
                  ["3", "0.750", "Key up", "A", ""],
                  ["4", "1.000", "Mouse button", "Left down, Left up", "100, 200"],
                  ["5", "1.500", "Scroll", "Up 1 notch", ""]]

    def open_editor_on(self, case, macro_text, name):
        """The main process started with a macro file (its profile current), then the editor opened from the
        main page and its page loaded."""
        home = tempfile.mkdtemp(prefix="home-", dir=WORK)
        macro = os.path.join(home, name + ".bwcmacro")
        with open(macro, "w") as f:
            f.write(macro_text)
        p = self.program(case, home=home, args=[macro], env={"BWC_TEST_EDITOR_SOCKET": ""})
        p.env["BWC_TEST_EDITOR_SOCKET"] = os.path.join(p.home, "editor.sock")
        p.start()
        wait_for("the macro as the current profile",
                 lambda: p.alive_check() and (p.status() or {}).get("profiles", {}).get("currentName") == name, 30)
        clicked = time.monotonic()
        p.control().ask("eval document.getElementById('ev-timeline').click()")
        window = wait_for("the editor window", lambda: self.editor_windows(), 20)[0]
        pid = int(wait_for("timeline.pid", lambda: p.read("timeline.pid"), 10))
        editor = Control(wait_for("the editor's probe socket", lambda: os.path.exists(p.env["BWC_TEST_EDITOR_SOCKET"])
                                  and p.env["BWC_TEST_EDITOR_SOCKET"], 10))
        wait_for("the loaded list", lambda: self.editor_eval(editor, "document.body.dataset.loaded || ''"), 20)
        print("%s: click to a loaded list %.2f s" % (case, time.monotonic() - clicked))
        return p, window, pid, editor

    def rows(self, editor):
        """The editor's drawn rows, in list order, as [number, time, type, details, position]."""
        text = self.editor_eval(editor, "JSON.stringify(Array.from(document.querySelectorAll('#list .row'))"
                                        ".filter(r => r.style.display !== 'none')"
                                        ".sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))"
                                        ".map(r => Array.from(r.children).slice(1).map(c => c.textContent)))")
        return json.loads(text)

    def select_row(self, editor, index):
        self.editor_eval(editor, "document.querySelector('#list .row[data-index=\"%d\"]').dispatchEvent("
                                 "new MouseEvent('mousedown', {bubbles: true, button: 0})), 'selected'" % index)

    def drag_row(self, editor, index, before):
        """Drags row `index` by its grip with the real pointer and drops it on the top edge of row `before`."""
        ox, oy = (int(v) for v in editor.ask("origin")[0].split()[1:3])
        rect = lambda sel: json.loads(self.editor_eval(editor, "JSON.stringify((r => [r.left, r.top, r.width, r.height])"
                                                               "(document.querySelector(%r).getBoundingClientRect()))" % sel))
        gx, gy, gw, gh = rect('#list .row[data-index="%d"] .grip' % index)
        _, ty, _, _ = rect('#list .row[data-index="%d"]' % before)
        start = (ox + int(gx + gw / 2), oy + int(gy + gh / 2))
        end_y = oy + int(ty) + 2
        xdo = lambda *a: subprocess.run(["xdotool"] + [str(x) for x in a], check=True, capture_output=True, timeout=scaled(10))
        # What the page has seen of the pointer, counted before its own handlers run: each step of the drag waits
        # for the page to have taken the one before.
        self.editor_eval(editor, "(window.__seen || ['mousedown', 'mousemove', 'mouseup'].forEach(k =>"
                                 " window.addEventListener(k, () => window.__seen[k]++, true)),"
                                 " window.__seen = {mousedown: 0, mousemove: 0, mouseup: 0}, 'ok')")
        seen = lambda kind: int(self.editor_eval(editor, "String(window.__seen.%s)" % kind))
        xdo("mousemove", "--sync", start[0], start[1])
        moves = seen("mousemove")
        xdo("mousedown", 1)
        wait_for("the press on the grip", lambda: seen("mousedown") == 1, 10)
        for k in range(1, 6):
            xdo("mousemove", "--sync", start[0], start[1] + (end_y - start[1]) * k // 5)
            wait_for("drag step %d in the page" % k, lambda: seen("mousemove") > moves, 10)
            moves = seen("mousemove")
        xdo("mouseup", 1)
        wait_for("the drop in the page", lambda: seen("mouseup") == 1, 10)

    def shown(self, editor, element_id):
        return self.editor_eval(editor, "String(document.getElementById('%s').classList.contains('shown'))"
                                % element_id) == "true"

    def outcome(self, editor):
        return self.editor_eval(editor, "document.getElementById('outcome').textContent")

    def main_rows(self, p):
        """The main page's event list: [time text, description] per row."""
        reply = p.control().ask("eval JSON.stringify(Array.from(document.querySelectorAll('#events-list .ev'))"
                                ".map(r => [r.children[1].textContent, r.children[2].textContent]))")
        return json.loads(reply[0][len("value "):])

    def test_the_list_follows_the_macro_and_edits_are_saved_into_it(self):
        p, window, pid, editor = self.open_editor_on("timeline-Edit", self.MACRO, "Typing Test")
        self.assertEqual(self.rows(editor), self.MACRO_ROWS)
        self.assertEqual(self.editor_eval(editor, "document.getElementById('profile-name').textContent"),
                         "\u2014 Typing Test")
        self.assertFalse(self.shown(editor, "dirty-mark"))
        time.sleep(0.3)
        p.shot("loaded")

        # Retime the key-down, delete the scroll, move the pointer move down one place (Alt+Down).
        self.select_row(editor, 1)
        self.editor_eval(editor, "document.getElementById('time-input').value = '0.6', "
                                 "document.getElementById('time-set').click(), 'set'")
        self.select_row(editor, 4)
        self.editor_eval(editor, "document.getElementById('delete').click(), 'deleted'")
        self.select_row(editor, 0)
        self.editor_eval(editor, "document.getElementById('list').dispatchEvent(new KeyboardEvent('keydown', "
                                 "{key: 'ArrowDown', altKey: true, bubbles: true})), 'moved'")
        edited = [["1", "0.600", "Key down", "A", ""],
                  ["2", "0.600", "Move to", "", "100, 200"],
                  ["3", "0.750", "Key up", "A", ""],
                  ["4", "1.000", "Mouse button", "Left down, Left up", "100, 200"]]
        self.assertEqual(self.rows(editor), edited)
        self.assertTrue(self.shown(editor, "dirty-mark"))
        time.sleep(0.3)
        p.shot("edited")
        # The close guard hears of the edits: closing now asks first (shown in the close-prompt scenario).

        self.editor_eval(editor, "document.getElementById('save').click(), 'saving'")
        wait_for("the saved outcome", lambda: self.outcome(editor) == 'Saved 4 events to "Typing Test".', 20)
        self.assertEqual(self.editor_eval(editor, "document.getElementById('outcome').className"), "ok")
        self.assertFalse(self.shown(editor, "dirty-mark"))
        time.sleep(0.3)
        p.shot("saved")
        # The shared events file and the main page's list follow.
        # The file is written by a thread of its own a moment after the save.
        wait_for("the saved times in macroevents.txt",
                 lambda: [e["time"] for e in json.loads((p.read("macroevents.txt") or "[]").splitlines()[0])] ==
                 [0.6, 0.6, 0.75, 1.0], 10)
        wait_for("the main page's list", lambda: [r[0] for r in self.main_rows(p)] ==
                 ["0.600 s", "0.600 s", "0.750 s", "1.000 s"], 10)

        # Revert after another edit asks first, then loads what the program now has.
        self.select_row(editor, 3)
        self.editor_eval(editor, "document.getElementById('delete').click(), 'deleted'")
        self.assertEqual(len(self.rows(editor)), 3)
        self.editor_eval(editor, "document.getElementById('revert').click(), 'reverting'")
        wait_for("the revert question", lambda: self.shown(editor, "modal-back"), 10)
        self.assertEqual(self.editor_eval(editor, "document.getElementById('modal-text').textContent"),
                         "Throw away your unsaved edits and load the macro again?")
        loaded = self.editor_eval(editor, "document.body.dataset.loaded")
        self.editor_eval(editor, "Array.from(document.querySelectorAll('#modal-buttons button'))"
                                 ".find(b => b.textContent === 'Discard edits').click(), 'discarded'")
        wait_for("the reloaded list", lambda: self.editor_eval(editor, "document.body.dataset.loaded") != loaded, 20)
        self.assertEqual(self.rows(editor), edited)
        self.assertFalse(self.shown(editor, "dirty-mark"))

        # Reorder by dragging with the pointer: the mouse button's grip onto the top of the first row. The moved
        # event takes the time of its new neighbour, so the times stay in order.
        self.drag_row(editor, 3, 0)
        self.assertEqual([r[1:3] for r in self.rows(editor)], [["0.600", "Mouse button"], ["0.600", "Key down"],
                                                               ["0.600", "Move to"], ["0.750", "Key up"]])
        self.assertTrue(self.shown(editor, "dirty-mark"))

        # Saved twice from the same load (the copy is still current), this time from the keyboard: Delete on the
        # selected row, then Ctrl+S.
        subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], capture_output=True, timeout=scaled(10))
        self.select_row(editor, 3)
        wait_for("the list focused", lambda: self.editor_eval(editor, "document.activeElement.id") == "list", 5)
        subprocess.run(["xdotool", "key", "Delete"], check=True, capture_output=True, timeout=scaled(10))
        wait_for("the row deleted", lambda: len(self.rows(editor)) == 3, 5)
        subprocess.run(["xdotool", "key", "ctrl+s"], check=True, capture_output=True, timeout=scaled(10))
        wait_for("the second save", lambda: self.outcome(editor) == 'Saved 3 events to "Typing Test".', 20)
        wait_for("three events in macroevents.txt",
                 lambda: len(json.loads((p.read("macroevents.txt") or "[]").splitlines()[0])) == 3, 10)
        self.editor_eval(editor, "setTimeout(() => tlCloseWindow(''), 50), 'closing'")
        wait_for("the editor to end", lambda: process_state(pid) is None, 10)
        self.assertEqual(p.stop(), 0)
        self.assertIn("\n0,0.6,100,200,0,0,0,0\n", p.read("session.dat"))

    # Pointer moves only, over 2.5 s a pass, and nothing held when playback is cut short.
    MOVES = "Moves\n" + "".join("0,%g,%d,%d,0,0,0,0\n" % (i * 0.25, 100 + i * 10, 100) for i in range(11))

    def test_playback_shows_the_banner_first_and_refuses_a_save(self):
        p, window, pid, editor = self.open_editor_on("timeline-Busy", self.MOVES, "Moves")
        ctl = p.control()
        # Pointer moves go to the absolute pointer device.
        inject = wait_for("the pointer device", lambda: ctl.nodes("bwc-pointer"))[0]
        epoch = int(ctl.ask("epoch")[0].split()[1]) / 1e6
        # The page's own times (wall clock, high resolution) of the busy call, the banner and the acknowledgement.
        hooked = self.editor_eval(editor, """(function () {
            const now = () => performance.timeOrigin + performance.now();
            const t = window.__busyTimes = {};
            const on = window.onTimelineAutomation;
            window.onTimelineAutomation = function (busy, seq) {
              const first = busy && !t.called;
              if (first) t.called = now();
              on(busy, seq);
              if (first) {
                t.banner = document.getElementById('busy-banner').classList.contains('shown') ? now() : 0;
                requestAnimationFrame(() => { t.painted = now(); });
              }
            };
            const ack = window.tlAckAutomation;
            window.tlAckAutomation = function (seq) {
              if (t.called && !t.acked) t.acked = now();
              return ack(seq);
            };
            return 'hooked';
          })()""".replace("\n", " "))
        self.assertEqual(hooked, "hooked")
        self.assertFalse(self.shown(editor, "busy-banner"))
        # Played in a loop until stopped: the save below must meet a playback that still runs, however long the
        # steps before it take on a busy machine (one pass of MOVES lasts 2.5 s).
        ctl.ask("eval document.getElementById('t-loop').click()")
        wait_for("the loop in force", lambda: ctl.ask(
            "eval JSON.stringify(window.getSettings().then((s) => { window.__bwcLoop = s.tloop; }) && "
            "window.__bwcLoop === true)") == ["value true"], 10)
        before = len(ctl.writes(inject))
        ctl.ask("eval document.getElementById('t-play').click()")
        wait_for("the busy banner", lambda: self.shown(editor, "busy-banner"), 10)
        wait_for("the first injected move", lambda: len(ctl.writes(inject)) > before, 10)
        # Written once as playback began; the next write is the idle state at its end.
        told = os.stat(p.path("timeline-state.txt")).st_mtime_ns / 1e6
        times = json.loads(wait_for("the acknowledgement", lambda: self.editor_eval(
            editor, "window.__busyTimes.acked ? JSON.stringify(window.__busyTimes) : ''"), 10))
        wall_minus_mono = time.time() - time.monotonic()
        first_injected = (epoch + ctl.writes(inject)[before][0] + wall_minus_mono) * 1000
        print("busy state: page called %.1f ms, acknowledged %.1f ms, first injection %.1f ms after the call" %
              (0, times["acked"] - times["called"], first_injected - times["called"]))
        self.assertGreater(times["banner"], 0, times)
        self.assertLessEqual(times["banner"], times["acked"], times)
        # The page's clock is coarsened to about a millisecond; the injection follows the acknowledgement's trip
        # over the command socket. Only an acknowledgement that took longer than the player's half-second wait
        # may come after the injection (an editor that hangs must not hold playback; a busy machine can stretch
        # the trip that far): then the injection came no sooner than that half second after the busy state was
        # written (the file's time is read from a coarse clock that may lag, never lead).
        if times["acked"] >= first_injected + 1.0:
            self.assertGreaterEqual(first_injected - told, 500 - 1.0, (times, first_injected, told))
        time.sleep(0.2)
        p.shot("busy")

        # A save while playing: the page shows the program's refusal.
        self.select_row(editor, 2)
        self.editor_eval(editor, "document.getElementById('delete').click(), "
                                 "document.getElementById('save').click(), 'saving'")
        wait_for("the refusal", lambda: self.outcome(editor) ==
                 "Not saved: Brindlewoxcast is playing. Stop it first, then save again.", 10)
        self.assertEqual(self.editor_eval(editor, "document.getElementById('outcome').className"), "error")
        self.assertTrue(self.shown(editor, "dirty-mark"), "the edits are still unsaved")
        time.sleep(0.2)
        p.shot("refused")
        # Once playback is stopped from the main page the banner goes and the same edits save.
        wait_for("the main page to show the playback", lambda: (p.status() or {}).get("state") == "Playing", 10)
        ctl.ask("eval document.getElementById('t-play').click()")
        wait_for("the banner to go", lambda: not self.shown(editor, "busy-banner"), 15)
        self.editor_eval(editor, "document.getElementById('save').click(), 'saving'")
        wait_for("the save after playback", lambda: self.outcome(editor) == 'Saved 10 events to "Moves".', 20)
        self.editor_eval(editor, "setTimeout(() => tlCloseWindow(''), 50), 'closing'")
        wait_for("the editor to end", lambda: process_state(pid) is None, 10)
        self.assertEqual(p.stop(), 0)
        nodes, _ = p.dump()
        for n in nodes.values():
            self.assertEqual(n["held"], [], "%s was destroyed with keys held" % n["name"])

    # ---- The main window's close while the editor holds unsaved edits ----

    MAIN_CLOSING = "Brindlewoxcast is closing, and your edits here are not saved."

    def edit_without_saving(self, editor):
        self.select_row(editor, 4)
        self.editor_eval(editor, "document.getElementById('delete').click(), 'deleted'")
        wait_for("the unsaved edit", lambda: self.shown(editor, "dirty-mark") and len(self.rows(editor)) == 4, 10)

    def wait_main_closing_question(self, p, editor):
        wait_for("the editor's question", lambda: p.alive_check() and self.shown(editor, "modal-back") and
                 self.editor_eval(editor, "document.getElementById('modal-text').textContent") == self.MAIN_CLOSING, 10)

    def answer(self, editor, label):
        # Clicked in a later task, as the closing scripts above: the script's own answer then leaves the page before
        # anything the click does. "Discard and quit" ends the editor's loop at once, and an answer still on its
        # way would never reach the probe.
        self.editor_eval(editor, "setTimeout(() => Array.from(document.querySelectorAll('#modal-buttons button'))"
                                 ".find(b => b.textContent === %s).click(), 0), 'answered'" % json.dumps(label))

    def saved_event_count(self, p):
        return len([l for l in (p.read("session.dat") or "").splitlines() if re.match(r"^\d,", l)])

    def test_closing_the_main_window_asks_an_editor_with_unsaved_edits_first(self):
        # Without unsaved edits the program ends at once, and the editor with it.
        p, window, pid, editor = self.open_editor_on("timeline-MainCloseClean", self.MACRO, "Typing Test")
        self.request_close(p.main_window())
        self.assertEqual(p.wait(20), 0, p.output())
        wait_for("the clean editor to end", lambda: process_state(pid) in (None, "Z"), 10)

        # With them, the editor asks, and the program waits for the answer: kept editing, it goes on running; asked
        # again and saved, it ends with the edit in its session.
        p, window, pid, editor = self.open_editor_on("timeline-MainCloseSave", self.MACRO, "Typing Test")
        self.edit_without_saving(editor)
        self.request_close(p.main_window())
        self.wait_main_closing_question(p, editor)
        wait_for("the editor in front", lambda: active_window() == window, 10)
        time.sleep(0.3)
        p.shot("question")
        self.answer(editor, "Keep editing")
        wait_for("the question gone", lambda: not self.shown(editor, "modal-back"), 10)
        self.assertTrue(self.shown(editor, "dirty-mark"))
        self.assertEqual(len(p.windows(TITLE)), 1, "the main window stays")
        self.request_close(p.main_window())
        self.wait_main_closing_question(p, editor)
        self.answer(editor, "Save and quit")
        self.assertEqual(p.wait(20), 0, p.output())
        wait_for("the editor to end", lambda: process_state(pid) in (None, "Z"), 10)
        self.assertEqual(self.saved_event_count(p), 4, p.read("session.dat"))

        # Discarded: the program ends with the events as they were.
        p, window, pid, editor = self.open_editor_on("timeline-MainCloseDiscard", self.MACRO, "Typing Test")
        self.edit_without_saving(editor)
        self.request_close(p.main_window())
        self.wait_main_closing_question(p, editor)
        self.answer(editor, "Discard and quit")
        self.assertEqual(p.wait(20), 0, p.output())
        wait_for("the editor to end", lambda: process_state(pid) in (None, "Z"), 10)
        self.assertEqual(self.saved_event_count(p), 5, p.read("session.dat"))

    def test_a_termination_signal_does_not_wait_for_an_editor_with_unsaved_edits(self):
        # The desktop's logout sends it, and no person is there to answer: the program ends in order at once, and
        # the editor keeps the edits and says that the program has ended.
        p, window, pid, editor = self.open_editor_on("timeline-MainSigterm", self.MACRO, "Typing Test")
        self.edit_without_saving(editor)
        signalled = time.monotonic()
        self.assertEqual(p.stop(), 0, p.output())
        print("SIGTERM to the end of the main process: %.2f s" % (time.monotonic() - signalled))
        self.assertFalse(self.shown(editor, "modal-back") and self.editor_eval(
            editor, "document.getElementById('modal-text').textContent") == self.MAIN_CLOSING)
        wait_for("the ended notice", lambda: self.shown(editor, "gone-banner"), 10)
        self.assertEqual(self.saved_event_count(p), 5, p.read("session.dat"))
        self.editor_eval(editor, "setTimeout(() => tlCloseWindow(''), 50), 'closing'")
        wait_for("the editor to end", lambda: process_state(pid) in (None, "Z"), 10)

    def test_an_editor_that_does_not_answer_does_not_hold_the_close(self):
        # A stopped editor stands for a hung one: the close waits for its answer a few seconds, then goes on.
        p, window, pid, editor = self.open_editor_on("timeline-MainCloseHung", self.MACRO, "Typing Test")
        self.edit_without_saving(editor)
        os.kill(pid, signal.SIGSTOP)
        try:
            asked = time.monotonic()
            self.request_close(p.main_window())
            self.assertEqual(p.wait(30), 0, p.output())
            print("close with a stopped editor to the end of the main process: %.2f s" % (time.monotonic() - asked))
        finally:
            os.kill(pid, signal.SIGCONT)
        wait_for("the ended notice", lambda: self.shown(editor, "gone-banner"), 10)
        self.editor_eval(editor, "setTimeout(() => tlCloseWindow(''), 50), 'closing'")
        wait_for("the editor to end", lambda: process_state(pid) in (None, "Z"), 10)

    def test_a_wake_up_signal_as_the_pid_file_appears_does_no_harm(self):
        p = self.program("timeline-EarlySignal").start()
        p.wait_main_page()
        editor = subprocess.Popen([ARGS.app, "--timeline", str(p.proc.pid)], env=self.copy_env(p, probe=False))
        pid_text = wait_for("timeline.pid", lambda: p.read("timeline.pid"), 20, step=0.001)
        os.kill(int(pid_text), signal.SIGUSR2)
        # A fatal signal would have ended the editor before it went on to show its window.
        wait_for("the editor window, or its end", lambda: editor.poll() is not None or self.editor_windows(), 20)
        self.assertIsNone(editor.poll(), "the editor survived SIGUSR2")
        editor.kill()
        editor.wait()
        self.assertEqual(p.stop(), 0)


class Commands(ProgramTest):
    """A second process drives the running program over its command socket, as a pop-out panel does (the test
    build's sender mode); strangers are refused; malformed messages change nothing."""

    def send(self, p, command, payload=""):
        """Sends one command as a panel does; True when it was delivered."""
        r = subprocess.run([ARGS.app, "--test-send", command, payload], env=p.env, capture_output=True, timeout=scaled(20))
        return r.returncode == 0

    def events(self, p):
        return json.loads((p.read("macroevents.txt") or "[]").splitlines()[0])

    def test_a_panel_drives_tools_profiles_theme_and_events(self):
        p = self.program("commands-drive").start()
        p.wait_main_page()
        ctl = p.control()
        inject = wait_for("the inject device", lambda: ctl.nodes("bwc-inject"))[0]

        # The auto clicker: 100 ms, left button, single clicks, until stopped; the pointer off the program's window,
        # over which its clicks are held back.
        move_pointer_off(p.main_window())
        self.assertTrue(self.send(p, "updateSpammer", "0,0,0,100,0,0,1,10,0"))
        self.assertTrue(self.send(p, "startSpammer"))
        wait_for("clicks", lambda: len([v for _, v in button_presses(ctl.writes(inject)) if v == 1]) >= 3)
        wait_for("the status to show the clicker", lambda: (p.status() or {}).get("autoClicking") is True)
        self.assertTrue(self.send(p, "stopSpammer"))
        wait_for("the clicker to stop", lambda: (p.status() or {}).get("autoClicking") is False)
        count = len(ctl.writes(inject))
        time.sleep(0.4)
        self.assertEqual(len(ctl.writes(inject)), count)
        self.assertEqual(button_presses(ctl.writes(inject))[-1][1], 0, "the button was released")

        # Profiles: added and switched, as the status poll shows them.
        self.assertTrue(self.send(p, "addProfile", "Made By A Panel"))
        wait_for("the new profile", lambda: "Made By A Panel" in json.dumps(p.status()))
        self.assertTrue(self.send(p, "switchProfile", "0"))
        wait_for("the first profile again",
                 lambda: (p.status() or {}).get("profiles", {}).get("currentName") == "Default Tracking Profile")

        # The theme key, checked and saved.
        self.assertTrue(self.send(p, "setTheme", "Ocean (2)"))
        self.assertEqual(p.read("theme.txt"), "Ocean (2)")
        self.assertTrue(self.send(p, "setTheme", "../escape"))
        self.assertEqual(p.read("theme.txt"), "Ocean (2)")

        # A macro file imported through the panel's road: the main page shows it.
        macro = os.path.join(p.home, "Panel Import.bwcmacro")
        with open(macro, "w") as f:
            f.write("Panel Import\n3,0,0,0,0,65,1,0\n3,0.0002,0,0,0,65,0,0\n3,0.5,0,0,0,66,1,0\n"
                    "3,0.9,0,0,0,66,0,0\n3,1.4,0,0,0,67,1,0\n3,1.6,0,0,0,67,0,0\n")
        self.assertTrue(self.send(p, "importProfilePath", macro))
        wait_for("the imported profile on the main page",
                 lambda: (p.status() or {}).get("profiles", {}).get("currentName", "").startswith("Panel Import"))
        p.shot("imported-by-panel")

        # The window comes to the front for an import that did not simply finish (here: a file that is not a
        # macro), and stays where it is for one that did.
        window = p.main_window()
        subprocess.run(["xdotool", "windowminimize", "--sync", str(window)], check=True, timeout=scaled(10))
        wait_for("the main window minimised", lambda: not p.windows(TITLE))
        again = os.path.join(p.home, "Again.bwcmacro")
        with open(again, "w") as f:
            f.write("Again\n3,0,0,0,0,65,1,0\n3,0.1,0,0,0,65,0,0\n")
        self.assertTrue(self.send(p, "importProfilePath", again))
        wait_for("the second import", lambda: "Again" in json.dumps(p.status()))
        time.sleep(0.5)
        self.assertEqual(p.windows(TITLE), [], "a finished import raised the window")
        broken = os.path.join(p.home, "Broken.bwcmacro")
        with open(broken, "wb") as f:
            f.write(b"")
        self.assertTrue(self.send(p, "importProfilePath", broken))
        wait_for("the main window raised for the failed import", lambda: p.windows(TITLE))
        p.shot("failed-import-raised")
        self.assertTrue(self.send(p, "switchProfile", "2"))
        wait_for("the panel's import current again",
                 lambda: (p.status() or {}).get("profiles", {}).get("currentName", "").startswith("Panel Import"))

        # Retime, delete and optimize its events; macroevents.txt follows each.
        # The file is written by a thread of its own after the command has been taken.
        self.assertTrue(self.send(p, "updateEventTime", "2,0.75"))
        wait_for("the new time in macroevents.txt",
                 lambda: [e["time"] for e in self.events(p)][2:3] == [0.75])
        self.assertTrue(self.send(p, "deleteEvent", "5"))
        wait_for("five events in macroevents.txt", lambda: len(self.events(p)) == 5)
        self.assertTrue(self.send(p, "optimizeMacro"))
        wait_for("the optimized events", lambda: len(self.events(p)) <= 5)

        # Export to a path the panel chose.
        out = os.path.join(p.home, "Exported.BWCMACRO")
        self.assertTrue(self.send(p, "exportProfileTo", out))
        self.assertTrue((read_text(out) or "").startswith("Panel Import"), read_text(out))
        self.assertTrue(self.send(p, "exportProfileTo", os.path.join(p.home, "Exported.txt")))
        self.assertFalse(os.path.exists(os.path.join(p.home, "Exported.txt")))

        # Pick location: the next left click of the mouse picks the clicker's fixed point.
        self.assertTrue(self.send(p, "pickLocation"))
        subprocess.run(["xdotool", "mousemove", "--sync", "321", "234"], check=True, timeout=scaled(10))
        mouse = 1  # the second device plugged by FULL_ACCESS
        ctl.press(mouse, BTN_LEFT)
        wait_for("the picked point", lambda: '"fixedX":321' in (p.read("panelsettings.txt") or "")
                 and '"fixedY":234' in (p.read("panelsettings.txt") or ""))

        self.assertEqual(p.stop(), 0)
        self.assertFalse(os.path.exists(p.path("ipc.sock")), "the command socket file is gone")
        self.assertEqual([n for n in os.listdir(p.data) if n.startswith("win-")], [], "the peer socket file is gone")
        nodes, _ = p.dump()
        for n in nodes.values():
            self.assertEqual(n["held"], [], "%s was destroyed with keys held" % n["name"])

    STRANGER = r"""
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    s.connect(sys.argv[1])
except OSError as e:
    print("NOT CONNECTED", e)
    sys.exit(0)
print("CONNECTED")
try:
    s.sendall(b"startSpammer|")
    s.shutdown(socket.SHUT_WR)
    s.recv(1)
except OSError:
    pass  # the program hangs up on a stranger without reading
"""

    def test_strangers_and_malformed_messages_change_nothing(self):
        p = self.program("commands-strangers").start()
        p.wait_main_page()
        ctl = p.control()
        inject = wait_for("the inject device", lambda: ctl.nodes("bwc-inject"))[0]
        sock = p.path("ipc.sock")
        wait_for("the command socket", lambda: os.path.exists(sock))
        # Modes that let anyone reach the socket (every folder above it in this run's private tree included), so
        # that only the program's own check can refuse.
        d = p.data
        while d not in ("/", "/tmp"):
            os.chmod(d, os.stat(d).st_mode | 0o755)
            d = os.path.dirname(d)
        os.chmod(sock, 0o666)
        runs = [["/usr/bin/python3", "-c", self.STRANGER, sock]]
        if os.getuid() == 0 and shutil.which("setpriv"):
            runs.append(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                         "/usr/bin/python3", "-c", self.STRANGER, sock])
        for cmd in runs:
            r = subprocess.run(cmd, capture_output=True, text=True, timeout=scaled(20))
            out = r.stdout + r.stderr
            self.assertTrue(out.startswith("CONNECTED"), "the modes must let the stranger connect: %s" % out)
        time.sleep(0.5)
        self.assertFalse((p.status() or {}).get("autoClicking"), "a stranger's command was obeyed")
        self.assertEqual(button_presses(ctl.writes(inject)), [])

        # A few thousand malformed messages, seeded.
        import random
        rng = random.Random(1616)
        rows = ["startSpammer", "setTheme", "addProfile", "switchProfile", "deleteEvent", "updateEventTime",
                "updateSpammer", "reassignKey", "importProfilePath", "exportProfileTo", "nosuch", "StartSpammer"]
        for i in range(3000):
            kind = rng.randrange(5)
            if kind == 0:
                data = rng.choice(rows).encode() + b"|" + bytes(rng.randrange(256) for _ in range(600))
            elif kind == 1:
                data = b""
            elif kind == 2:
                data = rng.choice(rows).encode()
            else:
                cmd = rng.choice(rows)
                if cmd.startswith("startSpammer") or cmd in ("importProfilePath", "exportProfileTo", "addProfile"):
                    cmd = "no" + cmd
                data = cmd.encode() + b"|" + bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(sock)
            try:
                s.sendall(data)
                s.shutdown(socket.SHUT_WR)
                s.recv(1)
            except OSError:
                pass
            s.close()
        # Still obeys, and still answers a panel.
        self.assertTrue(self.send(p, "setTheme", "Still Here"))
        self.assertEqual(p.read("theme.txt"), "Still Here")
        wait_for("the status poll", lambda: p.status() is not None)
        self.assertEqual(p.stop(), 0)
        self.assertFalse(os.path.exists(sock))


GROUPS = {"firstpage": FirstPage, "handover": Handover, "signals": Signals, "clicker": Clicker,
          "locale": Locale, "roles": Roles, "timeline": TimelineEditor, "commands": Commands}


def main():
    global ARGS, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("tests", nargs="*", help="test names of the group (all when none)")
    ARGS = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("program tests need the private desktop: run them through tests/harness/run_desktop.sh --wm --dbus")
        return 2
    WORK = tempfile.mkdtemp(prefix="bwc-program-", dir=os.environ.get("BWC_HARNESS_TMP"))
    try:
        ARGS.app = make_app_copy(ARGS.exe, os.path.join(WORK, "app"))
        loader = unittest.TestLoader()
        cls = GROUPS[ARGS.group]
        if ARGS.tests:
            suite = unittest.TestSuite(cls(t) for t in ARGS.tests)
        else:
            suite = loader.loadTestsFromTestCase(cls)
            if cls is Locale:
                suite = unittest.TestSuite([Locale("test_comma_decimal_locale_writes_valid_files")])
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
        return 0 if result.wasSuccessful() else 1
    finally:
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
