#!/usr/bin/env python3
"""Keeps the unity builds of the sanitizer variants honest (cmake/Bwc.cmake).

A unity build compiles the sources of a library as one unit with one anonymous namespace, so two sources that
define the same file-private name either clash or, for two functions of one name, silently become one overload
set and may call each other's function. This check reads the build's compile_commands.json, takes the sources
that each unity unit includes, and fails when a name defined at file scope (the code's style puts those at the
start of a line) is defined by two sources of one library; mark one of them SKIP_UNITY_BUILD_INCLUSION beside
the library. Run by ctest (entry unity_names): scripts/check_unity_names.py <build>/compile_commands.json
"""
import collections
import json
import re
import sys

TYPE = re.compile(r"^(?:struct|class|enum(?:\s+class)?|union)\s+(\w+)")
ALIAS = re.compile(r"^using\s+(\w+)\s*=")
FUNCTION = re.compile(r"^(?:(?:static|inline|constexpr|extern)\s+)*[\w:<>,*&\s]+?[\s*&](~?\w+)\s*\(")
VARIABLE = re.compile(
    r"^(?:(?:static|inline|constexpr|const|thread_local)\s+)*[\w:<>,*&\s]+?[\s*&](\w+)\s*(?:\[[^\]]*\])?\s*(?:=|\{|;)")


def file_scope_names(path):
    names = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if not line or line[0] in " \t#/{}" or line.startswith(("namespace", "template", "using namespace")):
                continue
            for pattern in (TYPE, ALIAS, FUNCTION, VARIABLE):
                m = pattern.match(line)
                if m:
                    names.add(m.group(1))
                    break
    return names


def main():
    commands = json.load(open(sys.argv[1]))
    units = collections.defaultdict(list)
    for entry in commands:
        m = re.search(r"CMakeFiles/([^/]+)\.dir/Unity/", entry["file"])
        if m:
            with open(entry["file"]) as f:
                units[m.group(1)] += re.findall(r'#include "([^"]+)"', f.read())
    faults = []
    for target, sources in sorted(units.items()):
        where = collections.defaultdict(list)
        for source in sources:
            for name in file_scope_names(source):
                where[name].append(source)
        for name, files in sorted(where.items()):
            if len(files) > 1:
                faults.append(f"{target}: {name} is defined at file scope in {', '.join(sorted(files))}")
    for fault in faults:
        print(fault)
    print(f"unity names: {len(units)} unity-built libraries, {len(faults)} names defined twice")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
