#!/usr/bin/env python3
"""Fails when a string literal under src/ outside storage/ and server/ holds SQL, or a file
there includes the raw statements (storage/raw_sql.h): statements belong to the stores.
Prints every offending file and line."""
import os
import re
import sys

ALLOWED = ("storage", "server")
RAW_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]storage/raw_sql\.h[>"]', re.M)
SQL = re.compile(
    r"\b(SELECT|INSERT\s+(OR\s+[A-Z]+\s+)?INTO|REPLACE\s+INTO|UPDATE\s+\w+\s+SET|DELETE\s+FROM"
    r"|(CREATE|DROP)\s+(TABLE|INDEX|VIEW|TRIGGER)|ALTER\s+TABLE|PRAGMA|SAVEPOINT|VACUUM)\b"
)
# Comments, raw strings, plain strings and character literals, in the order C++ reads them.
TOKEN = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"(?P<delim>[^(\s]*)\((?P<raw>.*?)\)(?P=delim)"|"(?P<plain>(?:[^"\\\n]|\\.)*)"'
    r"|'(?:[^'\\\n]|\\.)*'",
    re.S,
)


def literals(text):
    """(line, text) of every string literal, comments skipped."""
    for m in TOKEN.finditer(text):
        body = m.group("raw") if m.group("raw") is not None else m.group("plain")
        if body is None:
            continue
        start = m.start("raw") if m.group("raw") is not None else m.start("plain")
        yield start, body


def main(root):
    src = os.path.join(root, "src")
    problems = []
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        rel = os.path.relpath(folder, src)
        if rel.split(os.sep)[0] in ALLOWED:
            dirs[:] = []
            continue
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for hit in RAW_INCLUDE.finditer(text):
                line = text.count("\n", 0, hit.start()) + 1
                problems.append(f"{os.path.relpath(path, root)}:{line}: the raw statements (storage/raw_sql.h)")
            for start, body in literals(text):
                for hit in SQL.finditer(body):
                    line = text.count("\n", 0, start + hit.start()) + 1
                    problems.append(f"{os.path.relpath(path, root)}:{line}: SQL in a string literal ({hit.group(1)})")
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print("sql: statements belong in src/storage/ (or src/server/); add a store function", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
