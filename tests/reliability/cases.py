#!/usr/bin/env python3
"""Prints the test methods of one test class of a fault-test script, one per line, inherited ones
included, so that CMake can give each case a CTest test (and a time limit) of its own.

    cases.py SCRIPT CLASS

The script is read, not imported: listing needs neither a display nor the programs.
"""

import ast
import sys


def test_methods(tree, name):
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    if name not in classes:
        raise SystemExit(f"cases.py: no class {name}")
    found, seen = [], set()

    def collect(cls):
        for item in cls.body:
            if (isinstance(item, ast.FunctionDef) and item.name.startswith("test")
                    and item.name not in seen):
                seen.add(item.name)
                found.append(item.name)
        for base in cls.bases:
            if isinstance(base, ast.Name) and base.id in classes:
                collect(classes[base.id])

    collect(classes[name])
    if not found:
        raise SystemExit(f"cases.py: class {name} has no tests")
    return sorted(found)


if __name__ == "__main__":
    script, name = sys.argv[1:3]
    with open(script, encoding="utf-8") as f:
        print("\n".join(test_methods(ast.parse(f.read(), script), name)))
