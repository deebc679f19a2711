#!/usr/bin/env python3
"""Keeps the Debian package lists apart: scripts/deps/program/*.txt holds what building and running the program
need (scripts/run.sh installs only those), scripts/deps/tests/*.txt what the tests and benchmarks add
(scripts/test.sh installs both). A package of the tests' lists, or of the test desktop below, in the program's
lists fails the check, and so does a list anywhere else in scripts/deps/, which neither script would read.

A package moved out of the tests' lists into a program list is no longer in the tests' lists: so every package of a
program list says on its own line, after a '#', what of the program needs it (a pkg-config module, a CMake package,
a program, a header), and that word must stand in the program's own build (its CMake files outside tests/ and
bench/, scripts/run.sh and scripts/setup.sh) or in the headers its sources include. What only the tests use is in
none of them.
Run by ctest (entry deps_lists); by hand: scripts/check_deps.py [top].
"""
import functools
import os
import re
import sys

# The test desktop and test tools, which a person who only runs the program must never be given, even where no
# test list names them any more.
TEST_ONLY = {"xvfb", "openbox", "sway", "weston", "xcompmgr", "xdotool", "libgtest-dev", "libgmock-dev",
             "libbenchmark-dev", "strace", "locales-all"}


def packages(path):
    """{package: (line number, what its line says needs it, or "")} of one list."""
    found = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            names, _, note = line.partition("#")
            for name in names.split():
                found.setdefault(name, (number, (note.split() or [""])[0] if names.strip() else ""))
    return found


WORD = re.compile(r"[A-Za-z0-9_.+/-]+")
SKIPPED = {"tests", "bench", "node_modules", ".git"}


@functools.lru_cache(maxsize=None)
def program_words(top):
    """Every word of the program's own build, and every header its sources include."""
    words = set()
    for root, dirs, names in os.walk(top):
        rel = os.path.relpath(root, top)
        dirs[:] = [d for d in dirs if not (rel == "." and (d in SKIPPED or d.startswith("build")))]
        for name in names:
            path = os.path.join(root, name)
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                if rel == "." and name == "CMakeLists.txt":
                    # The part that builds the tests and benches is theirs.
                    text = re.sub(r"if\(BWC_BUILD_TESTS\).*?endif\(\)", "", text, flags=re.S)
                words.update(WORD.findall(text))
            elif name.endswith((".cpp", ".h", ".c")):
                with open(path, encoding="utf-8", errors="replace") as f:
                    words.update(re.findall(r"^\s*#\s*include\s*<([^>]+)>", f.read(), flags=re.M))
    for script in ("run.sh", "setup.sh"):
        with open(os.path.join(top, "scripts", script), encoding="utf-8") as f:
            words.update(WORD.findall(f.read()))
    return words


def check(top, deps=None):
    """The problems of the lists in `deps` (scripts/deps of top by default) against the program at top."""
    deps = deps or os.path.join(top, "scripts", "deps")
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
    words = program_words(top)
    for rel, found in sorted(lists["program"].items()):
        for name, (line, need) in sorted(found.items(), key=lambda item: item[1][0]):
            if name in in_tests:
                problems.append("scripts/deps/%s:%d: %s is the tests'; scripts/run.sh would install it"
                                % (rel, line, name))
            elif name in TEST_ONLY:
                problems.append("scripts/deps/%s:%d: %s belongs to the test desktop" % (rel, line, name))
            elif not need:
                problems.append("scripts/deps/%s:%d: %s does not say what of the program needs it (\"%s  # <what>\")"
                                % (rel, line, name, name))
            elif need not in words:
                problems.append("scripts/deps/%s:%d: %s is needed by \"%s\", which the program's build does not use"
                                % (rel, line, name, need))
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
