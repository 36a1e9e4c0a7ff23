#!/usr/bin/env python3
"""Fails when the engine's units include each other in a circle.

A unit is a header/source pair of src/zelk; unit A depends on unit B when
A's header or source includes B's header. The dependencies must form no
cycle, so that every unit can be read and tested on top of the ones below it.
"""
import pathlib
import re
import sys

source_dir = pathlib.Path(sys.argv[1])
include = re.compile(r'^\s*#\s*include\s+"([^"]+)\.h"', re.MULTILINE)
units = {path.stem for path in source_dir.glob("*.h")}
depends = {unit: set() for unit in units}
for path in list(source_dir.glob("*.h")) + list(source_dir.glob("*.cpp")):
    for included in include.findall(path.read_text(encoding="utf-8")):
        if included in units and included != path.stem:
            depends[path.stem].add(included)

# Depth-first search; a unit met again while still on the path closes a cycle.
state = {}
def visit(unit, path):
    state[unit] = "open"
    for dependency in sorted(depends[unit]):
        if state.get(dependency) == "open":
            cycle = path[path.index(dependency):] + [dependency]
            sys.exit("include cycle among the engine's units: " + " -> ".join(cycle))
        if dependency not in state:
            visit(dependency, path + [dependency])
    state[unit] = "done"

for unit in sorted(units):
    if unit not in state:
        visit(unit, [unit])
print(f"{len(units)} units, no include cycle")
