#!/usr/bin/env python3
"""Keeps the floors of the source tree: a file includes its own floor and the floors beneath it, never one above.

Bottom to top: engine/, webview/ and snapfx/; platform/; shell/ (the services every feature uses); the features
(macros/, panels/, themes/, timeline/, update/); app/ (the main window's bindings and main). tests/ and bench/
may include any floor. A new top-level folder with C or C++ sources fails the check until it is given a floor
here. Run by ctest (entry source_floors), so by scripts/test.sh and CI; by hand: scripts/check_floors.py [top].
"""
import os
import re
import sys

FLOORS = [
    ("base", ["engine", "webview", "snapfx"]),
    ("platform", ["platform"]),
    ("services", ["shell"]),
    ("features", ["macros", "panels", "themes", "timeline", "update"]),
    ("app", ["app"]),
]
FREE = {"tests", "bench"}  # may include every floor; nothing includes them
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')

FLOOR_OF = {folder: (level, name) for level, (name, folders) in enumerate(FLOORS) for folder in folders}


def source_folders(top):
    """Top-level folders holding C or C++ sources, build trees and hidden folders aside."""
    for entry in sorted(os.listdir(top)):
        path = os.path.join(top, entry)
        if entry.startswith(".") or entry == "node_modules" or not os.path.isdir(path):
            continue
        if os.path.exists(os.path.join(path, "CMakeCache.txt")):
            continue
        files = []
        for root, dirs, names in os.walk(path):
            dirs[:] = [d for d in dirs if not d.startswith(".") and d != "node_modules"]
            files += [os.path.join(root, n) for n in names if n.endswith(SOURCE_SUFFIXES)]
        if files:
            yield entry, sorted(files)


def included_folder(top, source, target):
    """The top-level folder an include names, or None for a header outside the tree (system, generated)."""
    if target.startswith("."):
        resolved = os.path.normpath(os.path.join(os.path.dirname(source), target))
        rel = os.path.relpath(resolved, top)
        return None if rel.startswith("..") else rel.split(os.sep)[0]
    first = target.split("/")[0]
    if "/" in target and os.path.isdir(os.path.join(top, first)):
        return first
    return None


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    checked = 0
    for folder, files in source_folders(top):
        if folder in FREE:
            continue
        if folder not in FLOOR_OF:
            faults.append(f"{folder}/: a source folder with no floor (give it one in scripts/check_floors.py)")
            continue
        level, name = FLOOR_OF[folder]
        for path in files:
            checked += 1
            rel = os.path.relpath(path, top)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = included_folder(top, path, m.group(1))
                    if target is None or target == folder:
                        continue
                    if target in FREE:
                        faults.append(f"{rel}:{number}: includes {m.group(1)} from {target}/, which only tests use")
                    elif target not in FLOOR_OF:
                        faults.append(f"{rel}:{number}: includes {m.group(1)} from {target}/, which has no floor")
                    elif FLOOR_OF[target][0] > level:
                        faults.append(f"{rel}:{number}: includes {m.group(1)}: the {name} floor reaches up to the "
                                      f"{FLOOR_OF[target][1]} floor")
    for fault in faults:
        print(fault)
    order = " < ".join(f"{name} ({', '.join(folders)})" for name, folders in FLOORS)
    if faults:
        print(f"floors: {len(faults)} upward includes or unplaced folders in {checked} files; order: {order}")
        return 1
    print(f"floors: {checked} files include nothing above their floor; order: {order}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
