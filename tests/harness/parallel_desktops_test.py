#!/usr/bin/env python3
"""run_desktop.sh started many times at once, inside and outside private namespaces, as ctest -j and other
people's runs on the same machine start it: every run gets a display of its own and a working X server. And a
run ends, folder and all, whatever state the services its session bus started are left in.

Usage: parallel_desktops_test.py <run_desktop.sh>"""
import os
import subprocess
import sys
import unittest

RUN_DESKTOP = None
SCALE = float(os.environ.get("BWC_TEST_TIME_SCALE", "1") or 1)

# Reports the display and proves the server answers, keyboard included (a keymap compiled for another server
# of the same number is what broke runs that shared one).
COMMAND = 'xdpyinfo -queryExtensions | grep -q XKEYBOARD && xprop -root _NET_SUPPORTING_WM_CHECK | ' \
          'grep -q "window id" && echo "DISPLAY=$DISPLAY"'


class ParallelDesktops(unittest.TestCase):
    def start_all(self, options_per_run):
        runs = [subprocess.Popen([RUN_DESKTOP] + options + ["--", "sh", "-c", COMMAND],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                for options in options_per_run]
        results = []
        for run in runs:
            out, _ = run.communicate(timeout=120 * SCALE)
            results.append((run.returncode, out))
        return results

    def test_runs_started_at_once_each_get_their_own_display(self):
        # name, the options of each run started at the same moment
        cases = [
            ("side-by-side", [["--wm"]] * 6),
            ("private-namespaces", [["--wm", "--private-ns"]] * 6),
            ("mixed", [["--wm"], ["--wm", "--private-ns"]] * 4),
        ]
        for name, options in cases:
            with self.subTest(name):
                results = self.start_all(options)
                for i, (status, out) in enumerate(results):
                    self.assertEqual(status, 0, "run %d (%s): %s" % (i, " ".join(options[i]), out))
                displays = [next(line for line in out.splitlines() if line.startswith("DISPLAY="))
                            for _, out in results]
                self.assertEqual(len(set(displays)), len(displays), displays)


# Starts the document store through the run's session bus, as a program that asks a desktop portal does, then
# leaves it in the given state: the store holds a FUSE mount in the run's runtime folder.
STORE_COMMAND = r"""
gdbus call --session --dest org.freedesktop.portal.Documents --object-path /org/freedesktop/portal/documents \
  --method org.freedesktop.portal.Documents.GetMountPoint >/dev/null || exit 3
for p in $(pgrep -x xdg-document-po); do
  tr '\0' '\n' </proc/$p/environ | grep -qx "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" || continue
  echo "STORE=$p"
  kill -$STORE_SIGNAL $p
done
echo "TMP=$BWC_HARNESS_TMP"
"""


@unittest.skipUnless(os.path.exists("/usr/libexec/xdg-document-portal"), "no document store on this machine")
class BusStartedServices(unittest.TestCase):
    def test_a_run_ends_whatever_its_bus_started(self):
        # A store that hangs kept rm waiting on its mount for good; one slow to end left a mount rm refused.
        for name, signal in [("stopped store", "STOP"), ("killed store", "KILL"), ("running store", "CONT")]:
            with self.subTest(name):
                run = subprocess.run([RUN_DESKTOP, "--sway", "--dbus", "--", "sh", "-c", STORE_COMMAND],
                                     env=dict(os.environ, STORE_SIGNAL=signal), stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, timeout=120 * SCALE)
                self.assertEqual(run.returncode, 0, run.stdout)
                values = dict(line.split("=", 1) for line in run.stdout.splitlines() if "=" in line)
                self.assertIn("STORE", values, run.stdout)
                tmp = values["TMP"]
                self.assertFalse(os.path.exists(tmp), "the run's folder is left: " + run.stdout)
                with open("/proc/self/mountinfo") as mounts:
                    self.assertNotIn(tmp + "/", mounts.read())
                state = ""
                try:
                    with open("/proc/%s/stat" % values["STORE"]) as stat:
                        state = stat.read().rsplit(")", 1)[1].split()[0]
                except FileNotFoundError:
                    pass
                self.assertIn(state, ("", "Z"), "the store is left running (state %s)" % state)


if __name__ == "__main__":
    RUN_DESKTOP = sys.argv.pop(1)
    unittest.main(verbosity=2)
