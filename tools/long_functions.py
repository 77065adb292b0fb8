#!/usr/bin/env python3
"""Lists the functions of the programs' source longer than LIMIT lines.

    python3 tools/long_functions.py [LIMIT]      (default 60)

A function runs from the first line of its signature to its closing brace,
found by matching braces with comments, strings and preprocessor lines
blanked; a lambda or a local class counts in the function around it.
Unit tests (*_test.cc) are left out.  Prints the longest first, or a line
saying there is none.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
NOT_A_FUNCTION = re.compile(r"\b(namespace|class|struct|enum|union)\b|=\s*$")


def blank(text):
    """The text of a piece of code, line breaks kept, everything else spaces."""
    return re.sub(r"[^\n]", " ", text)


def code_only(text):
    """The source with comments, strings, characters and preprocessor
    lines blanked, each line where it was."""
    out = []
    i = 0
    while i < len(text):
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = len(text) if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i) + 2
        elif text.startswith('R"', i):
            delimiter = re.match(r'R"([^(]*)\(', text[i:]).group(1)
            end = text.find(")" + delimiter + '"', i) + len(delimiter) + 2
        elif text[i] in "\"'":
            end = i + 1
            while end < len(text) and text[end] != text[i]:
                end += 2 if text[end] == "\\" else 1
            end += 1
        elif text[i] == "#":
            end = text.find("\n", i)
            while text[end - 1] == "\\":
                end = text.find("\n", end + 1)
        else:
            out.append(text[i])
            i += 1
            continue
        out.append(blank(text[i:end]))
        i = end
    return "".join(out)


def functions(text):
    """(first line, last line, name) of each function outside another."""
    stack = []  # for each open brace: (first line, name) of a function, or None
    last = 0    # where the text before the next brace begins
    for i, c in enumerate(text):
        if c == "{":
            head = text[last:i]
            inside = any(entry is not None for entry in stack)
            if not inside and ")" in head and not NOT_A_FUNCTION.search(head):
                first = text.count("\n", 0, last + len(head) - len(head.lstrip())) + 1
                names = re.findall(r"([\w:~]+)\s*\(", head)
                stack.append((first, names[0] if names else head.strip()[:40]))
            else:
                stack.append(None)
            last = i + 1
        elif c == "}":
            entry = stack.pop()
            if entry is not None:
                yield entry[0], text.count("\n", 0, i) + 1, entry[1]
            last = i + 1
        elif c == ";":
            last = i + 1


def main():
    limit = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    found = []
    for folder, _, names in os.walk(ROOT):
        for name in sorted(names):
            if not name.endswith((".cc", ".h")) or name.endswith("_test.cc"):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as source:
                text = code_only(source.read())
            shown = os.path.relpath(path, os.path.join(ROOT, ".."))
            for first, last, function in functions(text):
                if last - first + 1 > limit:
                    found.append((last - first + 1, shown, first, function))
    for length, shown, first, function in sorted(found, reverse=True):
        print("%4d lines  %s:%d  %s" % (length, shown, first, function))
    if not found:
        print("no function of src/ over %d lines" % limit)


if __name__ == "__main__":
    main()
