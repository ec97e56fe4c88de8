#!/usr/bin/env python3
"""Checks that each library of a built tree declares the libraries it calls.

    python3 scripts/check_links.py [BUILD_DIR]

A static or object library whose objects refer to a symbol that only other
libraries of the tree define must link one of them (directly or through what
it links): the host's lld finds the symbol wherever it stands on the command
line, but the GNU linker of the phone targets searches only the archives after
the one that needs it, so a program that links the library before the other
fails to link there. Symbols no library of the tree defines (the system's,
the packages') are not checked. Reads the graph the configure step wrote
(calyra_write_link_graph in cmake/Calyra.cmake) and the built files; prints
each undeclared use and exits non-zero if there is one.
"""

import os
import re
import subprocess
import sys
from collections import defaultdict


def read_tab_file(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def dep_names(field):
    """The target names a LINK_LIBRARIES entry can name."""
    # $<LINK_ONLY:x>, $<BUILD_INTERFACE:x> and the like: the names inside.
    inner = re.findall(r"\$<[A-Z_]+:([^$<>]+)>", field)
    if inner:
        return [n for part in inner for n in part.split(",")]
    if field.startswith("$<") or field.startswith("-"):
        return []
    return [field]


def symbols(paths):
    """(defined, undefined) global symbols of the objects in paths."""
    defined, undefined = set(), set()
    existing = [p for p in paths if os.path.exists(p)]
    if not existing:
        return defined, undefined
    out = subprocess.run(["nm", "-P", "-g"] + existing, check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        # Member headers ("lib.a[x.o]:") carry no type.
        if len(parts) < 2 or parts[0].endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            undefined.add(name)
        elif kind not in ("w", "v"):  # weak references need no definition
            defined.add(name)
    return defined, undefined


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    graph, graph_type, flags = {}, {}, {}
    for row in read_tab_file(os.path.join(build, "link_graph.txt")):
        graph[row[0]] = [n for f in row[2:] for n in dep_names(f)]
        graph_type[row[0]], _, flag = row[1].partition("+")
        if flag:
            flags[row[0]] = flag
    files = {row[0]: row[1:] for row in read_tab_file(
        os.path.join(build, "link_graph_files.txt"))}

    defined, undefined = {}, {}
    providers = defaultdict(set)
    for lib, paths in files.items():
        defined[lib], undefined[lib] = symbols(paths)
        for s in defined[lib]:
            providers[s].add(lib)

    def closure(lib):
        seen, todo = set(), [lib]
        while todo:
            t = todo.pop()
            if t in seen:
                continue
            seen.add(t)
            todo.extend(d for d in graph.get(t, []) if d in graph)
        return seen

    faults = 0
    for lib in sorted(files):
        # An object library's objects stand before every archive on a
        # program's command line: any archive may serve them.
        if graph_type[lib] == "OBJECT_LIBRARY":
            continue
        reach = closure(lib)
        open_runtime = flags.get(lib) == "RUNTIME_FROM_PROGRAM"
        for s in sorted(undefined[lib] - defined[lib]):
            where = providers.get(s)
            # What an object library defines is on the command line before
            # any archive, wherever the program names it.
            if not where or any(graph_type[w] == "OBJECT_LIBRARY" for w in where):
                continue
            # A library that leaves the Halide runtime to the program.
            if open_runtime and all(w.endswith(".runtime") for w in where):
                continue
            if not (where & reach):
                faults += 1
                print(f"{lib}: uses {s}, defined in {', '.join(sorted(where))}, "
                      "which it does not link")
    if faults:
        print(f"check_links: {faults} undeclared uses; link the library that defines each "
              "(the phone targets' linker needs it after its user)")
        return 1
    print(f"check_links: {len(files)} libraries link what they use")
    return 0


if __name__ == "__main__":
    sys.exit(main())
