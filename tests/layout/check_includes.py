#!/usr/bin/env python3
"""Checks the include rules of src/: a file includes from its own folder and from folders
earlier in FLOORS, never from a later one, and no two files include each other (a source
including a header that includes the source's own header counts as both ways)."""
import os
import re
import sys

# Bottom up, as the README's layout section lists them.
FLOORS = [
    "base",
    "files",
    "crypto",
    "crypto/openssl",
    "upload/ftp",
    "upload/sftp",
    "upload/profiles",
    "upload/job",
    "tls",
    "keyring",
    "cli",
    "app/support",
    "app/widgets",
    "app/dialogs",
    "app/pages",
    "app",
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    return os.path.dirname(path)


def main(src):
    problems = []
    includes = {}
    for root, _, names in os.walk(src):
        for name in names:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(root, name), src)
            with open(os.path.join(root, name), encoding="utf-8") as f:
                includes[path] = [i for i in INCLUDE.findall(f.read()) if "/" in i]
    for path in sorted(includes):
        folder = folder_of(path)
        if folder not in FLOORS:
            problems.append(f"{path}: its folder is on no floor")
            continue
        for inc in includes[path]:
            target = folder_of(inc)
            if target not in FLOORS:
                continue  # generated headers (varnock/version.h)
            if FLOORS.index(target) > FLOORS.index(folder):
                problems.append(f"{path} includes {inc}, from a higher floor")
    # A module is a header and its source; two modules that use each other form a cycle.
    module = lambda p: os.path.splitext(p)[0]
    uses = {}
    for path, incs in includes.items():
        uses.setdefault(module(path), set()).update(
            module(i) for i in incs if module(i) != module(path))
    for a in sorted(uses):
        for b in sorted(uses[a]):
            if a < b and a in uses.get(b, ()):
                problems.append(f"{a} and {b} include each other")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
