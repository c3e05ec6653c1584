#!/usr/bin/env python3
"""Fails when a file under src/ includes a folder above its own layer, or when folders of one
layer include each other in a cycle. Prints every offending file and line."""
import os
import re
import sys

# Bottom to top. A file may include its own layer and any layer below it.
LAYERS = [
    ["base"],
    ["reference"],
    ["records"],
    ["storage"],
    ["scanner", "live", "planner", "deals", "insight", "routes", "server"],
    ["ui"],
    ["*/page"],
    ["app"],
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """'scanner/page/x.h' -> 'scanner/page', 'storage/x.h' -> 'storage'."""
    parts = path.split("/")
    if len(parts) >= 3 and parts[1] == "page":
        return parts[0] + "/page"
    return parts[0] if len(parts) >= 2 else None


def rank_of(folder):
    for rank, names in enumerate(LAYERS):
        if folder in names or (folder.endswith("/page") and "*/page" in names):
            return rank
    return None


def main(root):
    src = os.path.join(root, "src")
    problems = []
    edges = {}
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            here = folder_of(rel)
            here_rank = rank_of(here) if here else None
            if here_rank is None:
                problems.append(f"src/{rel}: folder '{here}' has no layer: add it to tools/check_layers.py")
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    there = folder_of(m.group(1))
                    there_rank = rank_of(there)
                    if there_rank is None:
                        continue  # not one of ours (a library's own path)
                    if there_rank > here_rank:
                        problems.append(f"src/{rel}:{lineno}: includes \"{m.group(1)}\": "
                                        f"'{here}' is below '{there}'")
                    elif there != here:
                        edges.setdefault(here, {}).setdefault(there, (rel, lineno))
    # Folders of one layer may lean on each other, but never both ways round.
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                where = [f"src/{edges[a][b][0]}:{edges[a][b][1]}" for a, b in zip(cycle, cycle[1:])]
                problems.append("folder cycle " + " -> ".join(cycle) + " (" + ", ".join(where) + ")")
            elif state.get(nxt) is None:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(edges):
        if state.get(node) is None:
            visit(node)
    if "--graph" in sys.argv:
        for a in sorted(edges):
            print(a, "->", " ".join(sorted(edges[a])))
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"layers: {len(problems)} problem(s); the order is in CONTRIBUTING.md", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    sys.exit(main(args[0] if args else os.path.join(os.path.dirname(__file__), "..")))
