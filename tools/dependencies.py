#!/usr/bin/env python3
"""Draws the dependencies of the program's source from its includes.

    python3 tools/dependencies.py [--dot]

Each room is a folder of src/, except src/series, whose files are each a
room of their own (the plan, the scheduler, the report ...); a file and its
header are one room, and unit tests (*_test.cc) are left out.  Prints the
rooms in layers, each room above everything it includes, with the rooms it
includes beside it; or, with --dot, the same graph for Graphviz.  Fails,
naming them, when rooms include each other in a circle: then no layering
has every arrow pointing down.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(path):
    """The room of a file given relative to src/, e.g. "series/plan"."""
    folder, name = os.path.split(path)
    if folder == "series":
        stem = os.path.splitext(name)[0]
        return "series/" + ("program" if stem == "main" else stem)
    return folder


def read_graph():
    edges = {}
    for folder, _, names in os.walk(ROOT):
        for name in sorted(names):
            if not name.endswith((".h", ".cc")) or name.endswith("_test.cc"):
                continue
            path = os.path.relpath(os.path.join(folder, name), ROOT)
            room = room_of(path)
            edges.setdefault(room, set())
            with open(os.path.join(folder, name), encoding="utf-8") as source:
                for included in INCLUDE.findall(source.read()):
                    if os.path.exists(os.path.join(ROOT, included)):
                        target = room_of(included)
                        if target != room:
                            edges[room].add(target)
    return edges


def layers(edges):
    """Each room's layer: 0 for a room that includes none, else one above
    the highest room it includes."""
    level = {}
    visiting = []

    def visit(room):
        if room in level:
            return level[room]
        if room in visiting:
            cycle = visiting[visiting.index(room):] + [room]
            sys.exit("rooms include each other: " + " -> ".join(cycle))
        visiting.append(room)
        level[room] = 1 + max((visit(t) for t in edges[room]), default=-1)
        visiting.pop()
        return level[room]

    for room in sorted(edges):
        visit(room)
    return level


def main():
    edges = read_graph()
    level = layers(edges)
    top = max(level.values())
    if "--dot" in sys.argv[1:]:
        print("digraph denwin {")
        print("  rankdir=TB; node [shape=box, fontname=monospace];")
        for n in range(top, -1, -1):
            rooms = sorted(r for r in level if level[r] == n)
            print("  { rank=same; " + " ".join('"%s";' % r for r in rooms) + " }")
        for room in sorted(edges):
            for target in sorted(edges[room]):
                print('  "%s" -> "%s";' % (room, target))
        print("}")
        return
    width = max(len(r) for r in level)
    for n in range(top, -1, -1):
        print("layer %d" % n)
        for room in sorted(r for r in level if level[r] == n):
            below = ", ".join(sorted(edges[room], key=lambda t: (-level[t], t)))
            print("  %-*s -> %s" % (width, room, below or "(nothing of the program)"))
    arrows = sum(len(t) for t in edges.values())
    print("%d rooms, %d arrows, every one pointing to a lower layer" % (len(level), arrows))


if __name__ == "__main__":
    main()
