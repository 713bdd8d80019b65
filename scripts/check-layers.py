#!/usr/bin/env python3
"""Checks that the runner's source tiers depend one way only.

Every folder of the tree holding code belongs to one tier of TIERS, bottom to
top. A file may include headers of its own tier and of the tiers below it; an
`#include "..."` of a higher tier is a violation, and so is a code folder the
table does not place (a new area takes its place in the table when it lands).
Outside the script core, only the core's public headers may be included; what
lies under src/Core/Internal is private to it. A library (LIBRARIES) includes
nothing outside its own folder. Only include lines that name a file of the
tree are looked at.

With --objects-list, the runner library's object files are checked too: an
object file of a tier in SEAM_CHECKED must not leave undefined a symbol that
only object files of higher tiers define. Symbols it or a lower tier defines,
and symbols no object of the library defines (system and third-party
libraries), are fine.

EXCEPTIONS lists the violations still allowed, each with its reason; it is
empty, and stays so. A listed exception that no longer occurs is reported
on standard error (and fails with --strict) so the list can shrink.

Exit code 0 when the tree is clean, 1 with one line per violation.
"""

import argparse
import os
import re
import subprocess
import sys

# The tiers, bottom to top: (tier, the folders under src/ it holds). "." is
# the files directly in src/ (main.cpp and its kind). A folder holds its
# subfolders unless they are placed themselves. The names under Files/ and
# the lower-case ones are the folders of the layout before one folder per
# subject; they go as their last files leave.
TIERS = [
    ("Platform", [
        "Platform", "Libraries/Flex", "Libraries/Skeleton", "Libraries/Audio", "Libraries/ParticleSolver", "Flex",
        "Skeleton", "ParticleSolver"
    ]),
    ("Core", ["Core", "Files/Code"]),
    ("base services", ["Base", "Storage", "GameData", "Files/Base", "Files/Buffer", "Files/IO"]),
    ("data and events", ["Data", "Events", "Library", "Files/DS"]),
    ("devices", ["Graphics", "Input", "Net", "Sound", "Files/Graphics", "Files/Graphics_API", "Files/Audio"]),
    ("sprites and text", ["Sprites", "Text", "Video", "Files/Sprite", "Files/Font"]),
    ("Objects", ["Objects", "Files/Object"]),
    ("rooms", ["Room", "Time", "Motion"]),
    ("room contents", [
        "Particles", "Physics", "Sequences", "FlexPanels", "Files/Room", "Files/Time", "Files/Physics",
        "Files/Sequence", "Files/Path", "Files/TimeLine", "Files/MotionPlanning", "Files/Particles", "Files/Sound",
        "Files/Shader"
    ]),
    ("debug and extensions", [
        "Debug", "Extensions", "Multiplayer", "Wallpaper", "Files/Network", "Files/Debug", "Files/Extension",
        "Files/Tags"
    ]),
    ("Run", ["Run", "Files/Run", "Files/Function", "multiplayer", "wallpaper", "."]),
    ("Game", ["Game", "game"]),
]

TIER_OF_FOLDER = {folder: tier for tier, folders in TIERS for folder in folders}
TIER_RANK = {tier: rank for rank, (tier, _) in enumerate(TIERS)}

# The libraries: code of our own that includes nothing of the runner, only
# its own folder (and the system's headers).
LIBRARIES = ("Libraries/Flex", "Libraries/Skeleton", "Libraries/Audio", "Libraries/ParticleSolver", "Flex", "Skeleton",
             "ParticleSolver")

# The script core's private headers: everything under Core/Internal. Its
# public face (values, conversions, errors, objects, calls, the collector's
# hooks) is the rest of Core. The program's top (CORE_OPEN_TO), which starts
# the core and wires it to the areas, may include the private headers too.
CORE_PRIVATE = "Core/Internal/"
# The public headers of the core's folder before one folder per subject.
CORE_PUBLIC = {
    "Files/Code/RValue.h",
    "Files/Code/VVObject.h",
    "Files/Code/VVObjectKinds.h",
    "Files/Code/ValueArray.h",
    "Files/Code/Code_Conversion.h",
    "Files/Code/Code_Text.h",
    "Files/Code/Code_Codec.h",
    "Files/Code/Code_Operators.h",
    "Files/Code/Code_Nesting.h",
    "Files/Code/Code_BufferValues.h",
    "Files/Code/Code_ValueStream.h",
    "Files/Code/Code_Error.h",
    "Files/Code/Code_Exception.h",
    "Files/Code/Code_ErrorReport.h",
    "Files/Code/Code_Instance.h",
    "Files/Code/Code_Variable.h",
    "Files/Code/Code_Prototype.h",
    "Files/Code/Code_Method.h",
    "Files/Code/Code_Function.h",
    "Files/Code/Code_Main.h",
    "Files/Code/Code_Code.h",
    "Files/Code/Code_Entries.h",
    "Files/Code/Script_Main.h",
    "Files/Code/Code_RunState.h",
    "Files/Code/Code_RuntimeOptions.h",
    "Files/Code/GC.h",
    "Files/Code/GameData.h",
    "Files/Code/CompiledGame.h",
    "Files/Code/Profiler.h",
    "Files/Code/Code_Debugger.h",
}
CORE_OPEN_TO = ("Run",)


def core_private(relative):
    """Whether a file of the core is private to it."""
    if relative.startswith(CORE_PRIVATE):
        return True
    return relative.startswith("Files/Code/") and relative not in CORE_PUBLIC


# The tiers whose object files are checked for undefined symbols that only a
# higher tier defines.
SEAM_CHECKED = ("Platform", "Core")

# Violations still allowed until their owners clear them: (file, what it
# reaches) -> reason. For an include, what it reaches is the included file
# relative to src; for a symbol, the mangled symbol.
EXCEPTIONS = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def folder_of(relative):
    """The area folder of a path relative to src: the longest folder of the
    tier table it lies in, "." for the files directly in src, or else its
    first folder (its first two under Files/) as an unplaced one."""
    parts = relative.split("/")
    if len(parts) == 1:
        return "."
    for length in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:length])
        if folder in TIER_OF_FOLDER:
            return folder
    if parts[0] == "Files" and len(parts) > 2:
        return "Files/" + parts[1]
    return parts[0]


def resolve(src, including_dir, name):
    """The included file relative to src, or None when it is not in the tree."""
    for base in (including_dir, src):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, src)
            if not relative.startswith(".."):
                return relative.replace(os.sep, "/")
    return None


def check_includes(src):
    """Returns the violations of the source tree as (file, reached, message)."""
    violations = []
    unplaced = set()
    for directory, folders, files in os.walk(src):
        folders.sort()
        for file_name in sorted(files):
            if not file_name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(directory, file_name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            folder = folder_of(relative)
            tier = TIER_OF_FOLDER.get(folder)
            if tier is None:
                if folder not in unplaced:
                    unplaced.add(folder)
                    violations.append((f"src/{folder}", "", f"src/{folder}: area folder not in the tier table"))
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = resolve(src, directory, match.group(1))
                    if target is None:
                        continue
                    target_tier = TIER_OF_FOLDER.get(folder_of(target))
                    where = f"src/{relative}:{number}"
                    if target_tier is not None and TIER_RANK[target_tier] > TIER_RANK[tier]:
                        violations.append((f"src/{relative}", target,
                                           f"{where}: {tier} includes {target} of the higher layer {target_tier}"))
                    elif target_tier == "Core" and tier not in ("Core", *CORE_OPEN_TO) and core_private(target):
                        violations.append((f"src/{relative}", target,
                                           f"{where}: {tier} includes {target}, private to Core"))
                    elif folder in LIBRARIES and folder_of(target) != folder:
                        violations.append((f"src/{relative}", target,
                                           f"{where}: the library {folder} includes {target} of the runner"))
    return violations


def read_symbols(nm, objects):
    """Returns {object: (defined, undefined)} as sets of mangled names, read by nm."""
    symbols = {}
    batch = 200
    for start in range(0, len(objects), batch):
        chunk = objects[start:start + batch]
        done = subprocess.run([nm, "-P", "-A", *chunk], capture_output=True, text=True, check=True)
        for line in done.stdout.splitlines():
            # "object.o: symbol T value size"; archives add "[member]".
            head, _, rest = line.rpartition(": ")
            fields = rest.split()
            if not head or len(fields) < 2:
                continue
            name, kind = fields[0], fields[1]
            defined, undefined = symbols.setdefault(head, (set(), set()))
            if kind in ("U", "w", "v"):
                undefined.add(name)
            elif kind.isupper() or kind in ("u",):
                defined.add(name)
        for path in chunk:
            symbols.setdefault(path, (set(), set()))
    return symbols


def demangle(names):
    done = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
    lines = done.stdout.splitlines() if done.returncode == 0 else []
    return dict(zip(names, lines)) if len(lines) == len(names) else {name: name for name in names}


def check_symbols(nm, objects, object_dir):
    """Returns the upward symbols of the object files as (object, symbol, message)."""
    def relative_of(path):
        return os.path.relpath(os.path.abspath(path), os.path.abspath(object_dir)).replace(os.sep, "/")

    symbols = read_symbols(nm, objects)
    tier_of = {}
    for path in symbols:
        tier_of[path] = TIER_OF_FOLDER.get(folder_of(relative_of(path)))
    definers = {}
    for path, (defined, _) in symbols.items():
        for name in defined:
            definers.setdefault(name, set()).add(path)
    found = []
    for path in sorted(symbols):
        tier = tier_of[path]
        if tier not in SEAM_CHECKED:
            continue
        rank = TIER_RANK[tier]
        for name in sorted(symbols[path][1]):
            where = definers.get(name)
            if not where:
                continue  # a system or third-party library's
            ranks = [TIER_RANK[tier_of[d]] for d in where if tier_of[d] is not None]
            if len(ranks) < len(where) or min(ranks) > rank:
                definer = sorted(where)[0]
                found.append((relative_of(path), name, definer))
    names = demangle(sorted({name for _, name, _ in found}))
    return [(obj, name, f"{obj}: {tier_of_relative(obj)} needs {names[name]}, defined only in "
             f"{relative_of(definer)} of the higher layer {tier_of_relative(relative_of(definer))}")
            for obj, name, definer in found]


def tier_of_relative(relative):
    return TIER_OF_FOLDER.get(folder_of(relative), "an unplaced folder")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                        help="the repository root (holds src/)")
    parser.add_argument("--objects-list", help="a file naming the runner library's object files, one a line")
    parser.add_argument("--object-dir", help="the folder the object files lie under as the sources lie under src")
    parser.add_argument("--nm", default="nm", help="the nm program that lists the symbols of an object file")
    parser.add_argument("--strict", action="store_true", help="fail on listed exceptions that no longer occur")
    parser.add_argument("--all", action="store_true", help="print listed exceptions too")
    args = parser.parse_args()
    if args.objects_list:
        if not args.object_dir:
            parser.error("--objects-list needs --object-dir")
        with open(args.objects_list, encoding="utf-8") as listing:
            objects = [line.strip() for line in listing if line.strip()]
        violations = check_symbols(args.nm, objects, args.object_dir)
        kind = "upward symbol(s)"
    else:
        violations = check_includes(os.path.join(os.path.abspath(args.root), "src"))
        kind = "upward or private include(s)"
    seen = set()
    failures = 0
    for file, reached, message in violations:
        seen.add((file, reached))
        if (file, reached) in EXCEPTIONS and not args.all:
            continue
        failures += 1
        print(message)
    # Include exceptions name a file under src/, symbol ones an object file.
    stale = [key for key in EXCEPTIONS if key not in seen and key[0].startswith("src/") != bool(args.objects_list)]
    for file, reached in sorted(stale):
        print(f"listed exception no longer occurs: {file} -> {reached}", file=sys.stderr)
    if failures:
        print(f"{failures} {kind}", file=sys.stderr)
        return 1
    return 1 if args.strict and stale else 0


if __name__ == "__main__":
    sys.exit(main())
