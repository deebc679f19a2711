#!/usr/bin/env python3
"""run_desktop.sh started many times at once, inside and outside private namespaces, as ctest -j and other
people's runs on the same machine start it: every run gets a display of its own and a working X server.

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


if __name__ == "__main__":
    RUN_DESKTOP = sys.argv.pop(1)
    unittest.main(verbosity=2)
