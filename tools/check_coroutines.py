#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks the two coroutine rules of tasks/plumbing.h that the spelling of the code shows.

GCC 12 frees the value of `throw co_await x` twice, and a task made and awaited inside a condition
crashed once it had had to wait. This fails on `throw co_await`, and on a co_await inside the
parentheses of an if, while, for or switch, in every C++ file of the tree but build trees and hidden
folders, with comments and string literals left out. The rule on temporaries of class type in a
full-expression with co_await needs the types, which text does not give: plumbing.h says how the
code keeps it. Usage: check_coroutines.py [SOURCE_DIR]
"""

import os
import re
import sys

from check_layers import sources, verdict

THROWN = re.compile(r"\bthrow\s+co_await\b")
CONDITION = re.compile(r"\b(if|while|for|switch)\s*(?:constexpr\s*)?\(")
AWAIT = re.compile(r"\bco_await\b")
RAW_STRING = re.compile(r'R"([^(\s]*)\(')


def code_only(text):
    """The text with comments, string and character literals blanked out; line breaks kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
        elif RAW_STRING.match(text, i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            delimiter = RAW_STRING.match(text, i).group(1)
            end = text.find(")" + delimiter + '"', i)
            end = n if end < 0 else end + len(delimiter) + 2
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isdigit()):  # 1'000 is a number
            end = i + 1
            while end < n and text[end] != c and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            end = min(end + 1, n)
        else:
            out.append(c)
            i += 1
            continue
        out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
        i = end
    return "".join(out)


def closing(code, start):
    """The index just past the parenthesis that closes the one before `start`."""
    depth, i = 1, start
    while i < len(code) and depth:
        depth += {"(": 1, ")": -1}.get(code[i], 0)
        i += 1
    return i


def breaches(code):
    """(line, what) for each breach in `code`, comments and literals already left out."""
    found = []

    def line_of(index):
        return code.count("\n", 0, index) + 1

    for match in THROWN.finditer(code):
        found.append((line_of(match.start()), "throw co_await: name the failure first, then throw it"))
    for match in CONDITION.finditer(code):
        head = code[match.end():closing(code, match.end())]
        if AWAIT.search(head):
            found.append((line_of(match.start()),
                          f"co_await inside the condition of {match.group(1)}: name the result first"))
    return sorted(found)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    files = sources(root)
    errors = []
    awaits = 0
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8") as source:
            code = code_only(source.read())
        awaits += len(AWAIT.findall(code))
        errors += [f"{path}:{line}: {what}" for line, what in breaches(code)]
    print(f"{len(files)} files, {awaits} co_await(s)")
    return verdict(errors, "no throw co_await; no co_await inside a condition")


if __name__ == "__main__":
    sys.exit(main())
