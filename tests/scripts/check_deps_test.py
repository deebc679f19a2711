#!/usr/bin/python3
"""scripts/check_deps.py against the lists as they are, and against every tests-only package moved into a program
list: each such move must fail the check, whether the line is moved bare or says its own name is what needs it.
Usage: check_deps_test.py [top]"""
import os
import shutil
import sys
import tempfile
import unittest

TOP = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "scripts"))
import check_deps  # noqa: E402


class CheckDeps(unittest.TestCase):
    def setUp(self):
        self.deps = tempfile.mkdtemp(prefix="bwc-deps-")
        self.addCleanup(shutil.rmtree, self.deps)
        shutil.copytree(os.path.join(TOP, "scripts", "deps"), self.deps, dirs_exist_ok=True)

    def lists(self, kind):
        folder = os.path.join(self.deps, kind)
        return {name: os.path.join(folder, name) for name in sorted(os.listdir(folder))}

    def only_the_tests_packages(self):
        found = lambda kind: {p for path in self.lists(kind).values()  # noqa: E731
                              for p in check_deps.packages(path)}
        return sorted(found("tests") - found("program"))

    def move(self, package, note):
        """Takes the package out of every tests list and adds it to the first program list."""
        for path in self.lists("tests").values():
            with open(path, encoding="utf-8") as f:
                lines = [line for line in f if package not in line.split("#", 1)[0].split()]
            with open(path, "w", encoding="utf-8") as f:
                f.writelines(lines)
        with open(next(iter(self.lists("program").values())), "a", encoding="utf-8") as f:
            f.write(package + ("  # " + note if note else "") + "\n")

    def test_the_lists_as_they_are_pass(self):
        self.assertEqual(check_deps.check(TOP, self.deps), [])

    def test_every_tests_only_package_moved_into_a_program_list_fails(self):
        packages = self.only_the_tests_packages()
        self.assertGreater(len(packages), 10)
        for package in packages:
            for note in ("", package):
                with self.subTest(package=package, note=note):
                    self.setUp()
                    self.move(package, note)
                    problems = check_deps.check(TOP, self.deps)
                    self.assertTrue([p for p in problems if " %s " % package in p], problems)


if __name__ == "__main__":
    unittest.main()
