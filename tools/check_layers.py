#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks that the program's includes point one way.

Reads every #include of the C++ under the folders below, resolves it to a file of the source tree,
and fails when a file includes one of a folder its own may not use, when files include each other
in a loop, when files lean on each other in a loop (a header and its .cpp count as one: `a.cpp`
including `b.h` while `b.cpp` includes `a.h` is a loop, within a folder as between folders), when an
include names no file, or when a C++ file sits in a folder the table does not
know. Prints the arrows between folders it found. Usage: check_layers.py [SOURCE_DIR]
"""

import os
import re
import sys

# Each folder and the folders its files may include, besides its own. A file belongs to the
# longest folder that holds it. The program, from the top down: app/ wires the window and the
# session; ui/ is the window; session/ runs scans and deliveries over the Bluetooth interfaces
# (bluetooth/), which the BlueZ backend (bluetooth/bluez/) serves; tasks/ holds the coroutine
# helpers under both; rules/ the rules of the commands and replies, under everything.
PROGRAM = {
    "app": ["ui", "session", "bluetooth/bluez", "bluetooth", "tasks", "rules"],
    "ui": ["session", "rules"],
    "session": ["bluetooth", "tasks", "rules"],
    "bluetooth/bluez": ["bluetooth", "tasks", "rules"],
    "bluetooth": ["rules"],
    "tasks": ["rules"],
    "rules": [],
}
# Above the program: the tests and what is built on them drive it whole; the fuzzers the rules alone.
EVERYTHING = list(PROGRAM)
ALLOWED = dict(PROGRAM)
ALLOWED.update({
    "tests": EVERYTHING,
    "bench": EVERYTHING + ["tests"],
    "tools": EVERYTHING + ["tests"],
    "fuzz": ["rules"],
})
# Folders searched for an include after the including file's own and the source root, as the build
# adds them (bench/ finds the tests' fixtures by their names alone).
SEARCHED = {"bench": ["tests"]}
# Libraries a folder must not reach even through a system include: the rules are Qt Core and ICU.
BARRED = {"rules": ("QCoro", "QDBus", "QtDBus", "QtWidgets", "QtGui")}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCE = (".cpp", ".h")


def folder_of(path):
    best = None
    for folder in ALLOWED:
        if (path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def program_acyclic():
    seen, done = set(), set()

    def visit(folder):
        if folder in done:
            return True
        if folder in seen:
            return False
        seen.add(folder)
        ok = all(visit(below) for below in ALLOWED[folder])
        done.add(folder)
        return ok

    return all(visit(folder) for folder in ALLOWED)


def sources(root):
    """Every C++ file of the tree but build trees and hidden folders, as paths from the root."""
    found = []
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs
                         if not d.startswith(".") and not os.path.exists(os.path.join(top, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCE):
                found.append(os.path.relpath(os.path.join(top, name), root))
    return found


def resolve(root, path, written):
    here = os.path.dirname(path)
    for base in [here, ""] + SEARCHED.get(folder_of(path), []):
        candidate = os.path.normpath(os.path.join(base, written))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def loops(graph):
    """The strongly connected parts of more than one file, and files that include themselves."""
    index, low, stack, on_stack, parts = {}, {}, [], set(), []

    def connect(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in graph.get(node, ()):
            if target not in index:
                connect(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            part = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                part.append(member)
                if member == node:
                    break
            if len(part) > 1 or node in graph.get(node, ()):
                parts.append(sorted(part))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            connect(node)
    return parts


def unit_of(path):
    """A header and the .cpp beside it of the same name are one unit: what either includes, the unit uses."""
    return os.path.splitext(path)[0]


def unit_graph(graph):
    """The arrows between units, from the arrows between files."""
    units = {}
    for path, targets in graph.items():
        uses = units.setdefault(unit_of(path), [])
        for target in targets:
            if unit_of(target) != unit_of(path) and unit_of(target) not in uses:
                uses.append(unit_of(target))
    return units


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    errors = []
    if not program_acyclic():
        errors.append("the table of folders has a loop")
    graph, arrows, count = {}, {}, 0
    files = sources(root)
    for path in files:
        folder = folder_of(path)
        if folder is None:
            errors.append(f"{path}: in no folder of the table")
            continue
        with open(os.path.join(root, path), encoding="utf-8") as source:
            text = source.read()
        graph.setdefault(path, [])
        for kind, written in INCLUDE.findall(text):
            if kind == "<":
                if written.split("/")[0].startswith(BARRED.get(folder, ())):
                    errors.append(f"{path}: includes <{written}>, which {folder}/ does not use")
                if folder_of(written) is None or not os.path.isfile(os.path.join(root, written)):
                    continue  # a system header
            target = resolve(root, path, written)
            if target is None:
                if written.endswith(".moc"):
                    continue  # made by the build
                errors.append(f'{path}: includes "{written}", which is no file of the tree')
                continue
            count += 1
            graph[path].append(target)
            below = folder_of(target)
            if below is None:
                errors.append(f"{path}: includes {target}, in no folder of the table")
                continue
            if below != folder:
                arrows[(folder, below)] = arrows.get((folder, below), 0) + 1
                if below not in ALLOWED[folder]:
                    errors.append(f"{path}: includes {target}: {folder}/ may not use {below}/")
    file_loops = loops(graph)
    for part in file_loops:
        errors.append("include loop between: " + ", ".join(part))
    # A loop of units that the includes alone already close is told once, above.
    told = {frozenset(unit_of(path) for path in part) for part in file_loops}
    for part in loops(unit_graph(graph)):
        if frozenset(part) not in told:
            errors.append("loop between the files of: " + ", ".join(part))

    print(f"{len(files)} files, {count} includes of the tree's own files; between folders:")
    for (folder, below), number in sorted(arrows.items()):
        mark = "" if below in ALLOWED.get(folder, ()) else "   <- against the direction"
        print(f"  {folder}/ -> {below}/: {number}{mark}")
    return verdict(errors, "every include points one way; no loop between files")


def verdict(errors, passed):
    """Prints each error, or `passed` when there is none; the exit code."""
    for error in errors:
        print("FAIL " + error)
    if errors:
        return 1
    print(passed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
