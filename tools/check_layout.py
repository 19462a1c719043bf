#!/usr/bin/env python3
"""Checks the shape of the source tree.

- A layer includes only itself and the layers below it (the order of LAYERS).
- Inside a layer, the folders form a hierarchy: no cycle of includes between folders.
- No folder under src/ or tests/ holds more than MAX_FILES files.
- Every module of the registry is named in exactly one module folder's own header
  (src/logic/<folder>/<folder>.h), which is where a reader looks for it by name.

Prints each offence and exits 1 when there is one.
"""
import os
import re
import sys

LAYERS = ["types", "crypto", "platform", "engine", "release", "logic", "server"]
ALLOWED = {  # what each layer may include besides itself
    "types": set(),
    "crypto": {"types"},
    "platform": {"types"},
    "engine": {"types", "crypto", "platform"},
    "release": {"types", "crypto", "platform", "engine"},
    "logic": {"types", "crypto", "platform", "engine", "release"},
    "server": {"types", "crypto", "platform", "engine", "release", "logic"},
}
MAX_FILES = 64
INCLUDE = re.compile(r'^\s*#\s*include\s+"(\w+)/([\w/]+)\.h"', re.M)


def main(root):
    offences = []
    for top in ("src", "tests"):
        for directory, _, files in os.walk(os.path.join(root, top)):
            if len(files) > MAX_FILES:
                offences.append(f"{os.path.relpath(directory, root)}: {len(files)} files (at most {MAX_FILES})")
    for layer in LAYERS:
        base = os.path.join(root, "src", layer)
        edges = {}
        for directory, _, files in os.walk(base):
            rel = os.path.relpath(directory, base)
            folder = rel.split(os.sep)[0] if rel != "." else ""
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for included_layer, rest in INCLUDE.findall(text):
                    if included_layer not in LAYERS:
                        continue
                    if included_layer != layer:
                        if included_layer not in ALLOWED[layer]:
                            offences.append(f"{os.path.relpath(path, root)} includes {included_layer}/{rest}.h, a layer above")
                        continue
                    target = rest.split("/")[0] if "/" in rest else ""
                    if target != folder:
                        edges.setdefault(folder, {}).setdefault(target, os.path.relpath(path, root))
        offences += cycles(layer, edges)
    offences += unlisted_modules(root)
    for line in offences:
        print(line)
    return 1 if offences else 0


MODULE_ENTRY = re.compile(r'/\*\s*\d+ \*/ \{"(\w+)"')


def unlisted_modules(root):
    logic = os.path.join(root, "src", "logic")
    registry = os.path.join(logic, "registry", "registry.cpp")
    if not os.path.exists(registry):
        return []
    with open(registry, encoding="utf-8") as f:
        names = MODULE_ENTRY.findall(f.read())
    headers = {}
    for folder in sorted(os.listdir(logic)):
        path = os.path.join(logic, folder, folder + ".h")
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                headers[folder] = f.read()
    found = []
    for name in names:
        listed = [folder for folder, text in headers.items()
                  if re.search(r"^//   " + re.escape(name) + r"\s", text, re.M)]
        if len(listed) != 1:
            found.append(f"module {name}: named in {len(listed)} module folder headers (exactly one)")
    return found


def cycles(layer, edges):
    found = []
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == 1:
                ring = stack[stack.index(nxt):] + [nxt]
                steps = [f"{a}->{b} ({edges[a][b]})" for a, b in zip(ring, ring[1:])]
                found.append(f"{layer}: folders include each other: " + ", ".join(steps))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node)
    return found


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
