#!/usr/bin/env python3
"""What assistive technology sees of one program, read through AT-SPI (pyatspi) on the
accessibility bus the environment names: the accessible tree of the application whose process is
PID, printed as one JSON list, a node an entry, parents before their children:

    {"path": [0, 1], "role": "text", "name": "Name", "description": "",
     "states": ["focusable", "focused", ...], "relations": {"labelled by": [[0, 0]]}}

`path` is the node's place (the indices of the children walked to it from the application);
a relation names its targets by their paths. With no such application on the bus it prints [].

Run: atspi_tree.py PID      (with Debian's Python, which has pyatspi)
"""

import json
import sys

import pyatspi


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that left the bus meanwhile
            continue
    return None


def walk(node, path, nodes):
    nodes.append((path, node))
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            walk(child, path + [index], nodes)


def describe(nodes):
    paths = [(node, path) for path, node in nodes]

    def path_of(target):
        return next((path for node, path in paths if node == target), None)

    listing = []
    for path, node in nodes:
        states = node.getState()
        relations = {}
        for relation in node.getRelationSet():
            kind = pyatspi.relationToString(relation.getRelationType()).lower().replace("_", " ")
            relations[kind] = [path_of(relation.getTarget(i))
                               for i in range(relation.getNTargets())]
        listing.append({
            "path": path,
            "role": node.getRoleName(),
            "name": node.name,
            "description": node.description,
            "states": sorted(pyatspi.stateToString(s).lower().replace("_", " ")
                             for s in states.getStates()),
            "relations": relations,
        })
    return listing


def main():
    app = application(int(sys.argv[1]))
    nodes = []
    if app is not None:
        walk(app, [], nodes)
    json.dump(describe(nodes), sys.stdout)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
