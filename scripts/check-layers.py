#!/usr/bin/env python3
"""Checks that the runner's source layers include one way only.

The layers, bottom to top:
  Platform  src/Platform             memory, hashing, threads, clocks, consoles
  Code      src/Files/Code           the script runtime
  areas     src/Files/<Area>         Base, Buffer, DS, Function, Object, ...
  Run       src/Files/Run, src/*.cpp the program's top (start-up, frame loop)

A file may include headers of its own layer and of the layers below it;
an include of a higher layer is a violation. Areas may include each other.
Only `#include "..."` lines that name a file of the tree are looked at.

Exit code 0 when the tree is clean, 1 with one line per violation.
"""

import argparse
import os
import re
import sys

LAYER_RANK = {"Platform": 0, "Code": 1, "areas": 2, "Run": 3}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def layer_of(relative):
    """The layer of a path relative to src, or None outside the layers."""
    parts = relative.split("/")
    if parts[0] == "Platform":
        return "Platform"
    if parts[0] == "Files" and len(parts) > 2:
        if parts[1] == "Code":
            return "Code"
        if parts[1] == "Run":
            return "Run"
        return "areas"
    if len(parts) == 1:
        return "Run"  # main.cpp and its kind sit on top
    return None


def resolve(src, including_dir, name):
    """The included file relative to src, or None when it is not in the tree."""
    for base in (including_dir, src):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, src)
            if not relative.startswith(".."):
                return relative.replace(os.sep, "/")
    return None


def check(root):
    """Returns the upward includes, one message each."""
    src = os.path.join(root, "src")
    violations = []
    for directory, _, files in os.walk(src):
        for file_name in sorted(files):
            if not file_name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(directory, file_name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            layer = layer_of(relative)
            if layer is None:
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = resolve(src, directory, match.group(1))
                    if target is None:
                        continue
                    target_layer = layer_of(target)
                    if target_layer is None or LAYER_RANK[target_layer] <= LAYER_RANK[layer]:
                        continue
                    violations.append(
                        f"src/{relative}:{number}: {layer} includes {target} of the higher layer {target_layer}")
    return violations


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                        help="the repository root (holds src/)")
    args = parser.parse_args()
    violations = check(os.path.abspath(args.root))
    for violation in violations:
        print(violation)
    if violations:
        print(f"{len(violations)} upward include(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
