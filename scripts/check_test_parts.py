#!/usr/bin/env python3
"""Every test of a test program runs in some ctest entry.

A long test program is split into entries that each run the tests a gtest filter names (cmake/Bwc.cmake, PARTS);
a test whose name none of the filters takes would build and pass in no entry at all. This check asks ctest for
the entries it runs, asks each program so run for its tests (gtest's own --gtest_list_tests, under each entry's
filter and under none), and fails for every test that no entry of its program runs. Disabled tests run nowhere by
design and are left aside. Run by ctest (entry test_parts); by hand: scripts/check_test_parts.py <build>
"""
import collections
import json
import subprocess
import sys

FILTER = "--gtest_filter="


def listed(program, gtest_filter=None):
    """The full names of the tests the program runs under the filter (all of them when None)."""
    args = [program, "--gtest_list_tests"] + ([FILTER + gtest_filter] if gtest_filter is not None else [])
    out = subprocess.run(args, capture_output=True, text=True, timeout=120, check=True).stdout
    names, suite = set(), ""
    for line in out.splitlines():
        text = line.split("#", 1)[0].rstrip()
        if not text:
            continue
        if not line.startswith(" "):
            suite = text
        elif "DISABLED_" not in suite + text:
            names.add(suite + text.strip())
    return names


def entries_by_program(build):
    """{program: [its entries' filters, None for an entry that runs every test]} for the programs ctest runs with
    a filter."""
    shown = subprocess.run(["ctest", "--show-only=json-v1", "--test-dir", build], capture_output=True, text=True,
                           check=True).stdout
    programs = collections.defaultdict(list)
    for test in json.loads(shown)["tests"]:
        command = test.get("command") or []
        if not command:
            continue
        filters = [a[len(FILTER):] for a in command[1:] if a.startswith(FILTER)]
        programs[command[0]].append(filters[-1] if filters else None)
    return {p: f for p, f in programs.items() if any(x is not None for x in f)}


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "."
    faults, checked = [], 0
    for program, filters in sorted(entries_by_program(build).items()):
        if None in filters:
            continue  # an entry runs all of them
        run = set()
        for f in filters:
            run |= listed(program, f)
        nowhere = sorted(listed(program) - run)
        checked += 1
        faults += ["%s: %s runs in no ctest entry" % (program, name) for name in nowhere]
    for fault in faults:
        print(fault)
    print("test parts: %d programs split into entries, %d tests in none" % (checked, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
