#!/usr/bin/env python3
"""Keeps raw products out of the business modules.

A decimal cell holds up to 30 whole digits, so the product of two stored values can leave
the signed 128-bit range, which plain `__int128` arithmetic turns into undefined behaviour.
Products of amounts are formed by types/checked_decimal.h instead. This check finds every
binary `*` and `*=` in src/logic (a constexpr line is exempt: the compiler refuses an
overflow there) and compares the count per file with tools/raw_products.txt, the files
not yet converted. A file may only lose raw products; when it does, lower its line in the
list (or drop it) so that the gain stays. Prints what differs; exits 1 when a file has
more than the list allows.

Usage: check_products.py [repository root]
"""
import pathlib
import re
import sys

# An operand, a spaced `*` or `*=`, an operand: what the formatter makes of a product.
PRODUCT = re.compile(r"[\w)\]}] \*=? [\w(:{-]")


def strip_comment(line):
    return line.split("//", 1)[0]


def products_in(path):
    count = 0
    in_block_comment = False
    for line in path.read_text(encoding="utf-8").splitlines():
        stripped = line.strip()
        if in_block_comment:
            in_block_comment = "*/" not in stripped
            continue
        if stripped.startswith("/*"):
            in_block_comment = "*/" not in stripped
            continue
        if "constexpr" in line:
            continue
        count += len(PRODUCT.findall(strip_comment(line)))
    return count


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    allowed = {}
    for line in (root / "tools" / "raw_products.txt").read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            path, count = line.split()
            allowed[path] = int(count)
    failed = False
    found = {}
    for path in sorted((root / "src" / "logic").rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        count = products_in(path)
        if count:
            found[path.relative_to(root).as_posix()] = count
    for path, count in found.items():
        if count > allowed.get(path, 0):
            print(f"{path}: {count} raw products, {allowed.get(path, 0)} allowed; "
                  "use types/checked_decimal.h")
            failed = True
    for path, count in allowed.items():
        if found.get(path, 0) < count:
            print(f"note: {path} has {found.get(path, 0)} raw products now; lower tools/raw_products.txt")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
