#!/usr/bin/env python3
"""Keeps the Debian package lists apart: scripts/deps/program/*.txt holds what building and running the program
need (scripts/run.sh installs only those), scripts/deps/tests/*.txt what the tests and benchmarks add
(scripts/test.sh installs both). A package of the tests' lists, or of the test desktop below, in the program's
lists fails the check, and so does a list anywhere else in scripts/deps/, which neither script would read.
Run by ctest (entry deps_lists); by hand: scripts/check_deps.py [top].
"""
import os
import sys

# The test desktop and test tools, which a person who only runs the program must never be given, even where no
# test list names them any more.
TEST_ONLY = {"xvfb", "openbox", "sway", "weston", "xcompmgr", "xdotool", "libgtest-dev", "libgmock-dev",
             "libbenchmark-dev", "strace", "locales-all"}


def packages(path):
    """{package: line number} of one list."""
    found = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            for name in line.split("#", 1)[0].split():
                found.setdefault(name, number)
    return found


def check(top):
    deps = os.path.join(top, "scripts", "deps")
    problems = []
    lists = {"program": {}, "tests": {}}
    for root, _dirs, names in os.walk(deps):
        for name in sorted(names):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, deps)
            kind = rel.split(os.sep)[0]
            if not name.endswith(".txt") or kind not in lists or os.path.dirname(rel) != kind:
                problems.append("scripts/deps/%s: not read by scripts/setup.sh (lists go in program/ or tests/)"
                                % rel)
                continue
            lists[kind][rel] = packages(path)
    if not lists["program"]:
        problems.append("scripts/deps/program/: no list")
    in_tests = {p for found in lists["tests"].values() for p in found}
    for rel, found in sorted(lists["program"].items()):
        for name, line in sorted(found.items(), key=lambda item: item[1]):
            if name in in_tests:
                problems.append("scripts/deps/%s:%d: %s is the tests'; scripts/run.sh would install it"
                                % (rel, line, name))
            elif name in TEST_ONLY:
                problems.append("scripts/deps/%s:%d: %s belongs to the test desktop" % (rel, line, name))
    return problems


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(top)
    for p in problems:
        print(p)
    print("deps lists: %d problem(s)" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
