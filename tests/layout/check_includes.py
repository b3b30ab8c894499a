#!/usr/bin/env python3
"""Holds every #include "..." of the C++ sources to the floors in tests/layout/floors.

Usage: check_includes.py SOURCE_DIR. Prints each include that reaches a folder on the same floor or
above, or a folder on no floor, and exits 1 when there is one.
"""
import os
import re
import sys

from sources import ROOTS, sources

INCLUDE = re.compile(r'\s*#\s*include\s*"([^"]+)"')


def read_floors(path):
    floors, test_grants = {}, {}
    level = 0
    for number, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("tests of "):
            folder, _, above = line[len("tests of "):].partition(":")
            test_grants[folder.strip()] = set(above.split())
            continue
        for folder in line.split():
            if folder in floors:
                sys.exit(f"{path}:{number}: {folder} is on two floors")
            floors[folder] = level
        level += 1
    return floors, test_grants


def folder_of(path):
    parts = path.split("/")
    if parts[0] in ("src", "platform") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0]


def is_test(path):
    return path.endswith(("_test.cpp", "_fuzz.cpp"))


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else "."
    floors, test_grants = read_floors(os.path.join(top, "tests", "layout", "floors"))
    faults = []
    checked = 0
    for path in sources(top):
        here = folder_of(path)
        if here not in floors:
            faults.append(f"{path}: its folder {here} is on no floor of tests/layout/floors")
            continue
        for number, line in enumerate(open(os.path.join(top, path), encoding="utf-8",
                                           errors="replace"), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target.split("/")[0] not in ROOTS:
                continue  # generated into the build folder (version, settings, assets)
            checked += 1
            there = folder_of(target)
            if not os.path.isfile(os.path.join(top, target)):
                faults.append(f'{path}:{number}: #include "{target}" names no file of the tree')
            elif there == here:
                continue
            elif there not in floors:
                faults.append(f'{path}:{number}: #include "{target}": {there} is on no floor')
            elif floors[there] < floors[here]:
                continue
            elif is_test(path) and (there == "tests" or there in test_grants.get(here, ())):
                continue
            else:
                where = "on the same floor as" if floors[there] == floors[here] else "above"
                faults.append(f'{path}:{number}: #include "{target}": {there} is {where} {here}')
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) break the floors of tests/layout/floors")
        return 1
    print(f"{checked} includes keep to the floors")
    return 0


if __name__ == "__main__":
    sys.exit(main())
