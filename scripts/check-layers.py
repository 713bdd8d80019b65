#!/usr/bin/env python3
"""Checks that the runner's source tiers depend one way only.

Every folder of the tree holding code belongs to one tier of TIERS, bottom to
top. A file may include headers of its own tier and of the tiers below it; an
`#include "..."` of a higher tier is a violation, and so is a code folder the
table does not place (a new area takes its place in the table when it lands).
Between two folders of one tier, only the includes SAME_TIER lists pass, each
pair one way only, so no tier holds a cycle.
Outside the script core, only the core's public headers may be included; what
lies under src/Core/Internal is private to it. A library (LIBRARIES) includes
nothing outside its own folder. Only include lines that name a file of the
tree are looked at.

With --objects-list, the runner library's object files are checked too: an
object file of any tier must not leave undefined a symbol that only object
files of higher tiers define. Symbols it or a lower tier defines,
and symbols no object of the library defines (system and third-party
libraries), are fine.

EXCEPTIONS lists the violations still allowed, each with its reason; it is
empty, and stays so. A listed exception that no longer occurs is reported
on standard error (and fails with --strict) so the list can shrink.

The tier table of CONTRIBUTING.md is made from TIERS, FOLDER_NOTES and
SAME_TIER: --tier-table prints it, --write-tier-table FILE writes it between
its markers, --check-tier-table FILE fails when it differs.

Exit code 0 when the tree is clean, 1 with one line per violation.
"""

import argparse
import os
import re
import subprocess
import sys

# The tiers, bottom to top: (tier, the folders under src/ it holds). "." is
# the files directly in src/ (main.cpp and its kind). A folder holds its
# subfolders unless they are placed themselves.
TIERS = [
    ("Platform", ["Platform", "Libraries/Flex", "Libraries/Skeleton", "Libraries/Audio", "Libraries/ParticleSolver",
                  "Libraries/Sdl"]),
    ("Core", ["Core"]),
    ("base services", ["Base", "Storage", "GameData"]),
    ("data and events", ["Data", "Events", "Library"]),
    ("devices", ["Graphics", "Input", "Net", "Sound"]),
    ("sprites and text", ["Sprites", "Text", "Video"]),
    ("Objects", ["Objects"]),
    ("rooms", ["Room", "Time", "Motion"]),
    ("room contents", ["Particles", "Physics", "Sequences", "FlexPanels"]),
    ("debug and extensions", ["Debug", "Extensions", "Multiplayer", "Wallpaper"]),
    ("Run", ["Run", "."]),
    ("Game", ["Game"]),
]

# What each folder holds, for the tier table of CONTRIBUTING.md (--tier-table
# prints it; the test layers.tier_table fails when the two differ).
FOLDER_NOTES = {
    "Platform": "memory, hash maps, threads, clock, locks, consoles, the plug-in slot, the run-state row; "
                "the Linux layers in `src/Platform/<Area>`",
    "Libraries/Flex": "the flex layout engine; own target `flexlayout`",
    "Libraries/Skeleton": "the skeletal animation runtime; own target `skelanim`",
    "Libraries/Audio": "the audio library: mixer, voices, decoders, SDL output",
    "Libraries/ParticleSolver": "the physics particles' solver; own target `particlesolver`",
    "Libraries/Sdl": "SDL2's entry points as one table, the library bound at the first use",
    "Core": "the script runtime: its public headers at the top, `src/Core/Internal` private to it",
    "Base": "text, UTF-8, random, jobs, digests, buffers, the live-wallpaper switch",
    "Storage": "the save area, bundle, allow lists, folders, INI, zip archives, saved games, high scores, "
               "numbered files",
    "GameData": "the game file's cursor, chunk contract, tags, header; asset tags",
    "Data": "the `ds_*` structures, JSON",
    "Events": "event numbers, the reference services, the asynchronous request list",
    "Library": "the core built-in library: math, string, array, date, random; asynchronous buffer saves and "
               "loads, zip built-ins",
    "Graphics": "device, batcher, surfaces, shaders, image decoders and their built-ins",
    "Input": "keyboard, mouse, gamepads, dialogs, recording, the clipboard",
    "Net": "sockets, WebSocket, HTTP",
    "Sound": "the runner's side of the audio library",
    "Sprites": "sprites, textures, loaders, vector sprites; skeleton sprites in `src/Sprites/Skeleton`",
    "Text": "fonts and text",
    "Video": "the video player",
    "Objects": "objects, instances, dispatch, collision, their built-ins; the skeleton rigs and the gestures, "
               "which work on instances",
    "Room": "rooms, layers, tilemaps, cameras; layer effects and filters in `src/Room/Effects`",
    "Time": "time sources",
    "Motion": "paths, time lines, motion planning",
    "Particles": "particle systems",
    "Physics": "the physics world",
    "Sequences": "sequences",
    "FlexPanels": "flex panels over the layout engine",
    "Debug": "the debugger link and views",
    "Extensions": "extensions, libraries and their calls, the window's native handles",
    "Multiplayer": "the rollback sessions: built-ins, inputs, frame flow, the state format; reached through its "
                   "frame host slot",
    "Wallpaper": "the live-wallpaper host link and its configuration built-ins",
    "Run": "entry, command line, options, launch, frame, the choice point, asset lookup, the built-ins that "
           "look up assets",
    ".": "`main.cpp`",
    "Game": "the game module",
}

# Includes between two folders of one tier: (including folder, included
# folder) -> why. Any other include between folders of one tier fails, and a
# pair may not be listed both ways, so a tier holds no cycle.
SAME_TIER = {
    ("Storage", "Base"): "files are read into buffers by jobs",
    ("Events", "Data"): "asynchronous events carry a ds_map",
    ("Library", "Data"): "zip built-ins answer with ds_maps",
    ("Library", "Events"): "asynchronous buffer and zip work ends in an asynchronous event",
    ("Graphics", "Input"): "the window locks and places the mouse",
    ("Text", "Sprites"): "fonts made from sprites",
    ("Sequences", "Particles"): "sequence tracks play particle systems",
    (".", "Run"): "the entry starts the program",
    ("Platform", "Libraries/Sdl"): "the window, input, dialog and message-box layers call SDL2 through its table",
    ("Libraries/Audio", "Libraries/Sdl"): "the SDL output device and capture call SDL2 through its table",
}

TIER_OF_FOLDER = {folder: tier for tier, folders in TIERS for folder in folders}
TIER_RANK = {tier: rank for rank, (tier, _) in enumerate(TIERS)}

# The libraries: code of our own that includes nothing of the runner, only
# its own folder, the system's headers and another library SAME_TIER lists
# for it (as it would build on a system library).
LIBRARIES = ("Libraries/Flex", "Libraries/Skeleton", "Libraries/Audio", "Libraries/ParticleSolver", "Libraries/Sdl")

# The script core's private headers: everything under Core/Internal. Its
# public face (values, conversions, errors, objects, calls, the collector's
# hooks) is the rest of Core. The program's top (CORE_OPEN_TO), which starts
# the core and wires it to the areas, may include the private headers too.
CORE_PRIVATE = "Core/Internal/"
CORE_OPEN_TO = ("Run",)


def core_private(relative):
    """Whether a file of the core is private to it."""
    return relative.startswith(CORE_PRIVATE)


def tier_table():
    """The tier table of CONTRIBUTING.md, in Markdown."""
    rows = ["| tier | folders |", "|---|---|"]
    for tier, folders in TIERS:
        cells = []
        for folder in folders:
            name = "`src/*.cpp`" if folder == "." else f"`src/{folder}`"
            note = FOLDER_NOTES.get(folder)
            cells.append(f"{name} ({note})" if note and folder != "." else name)
        rows.append(f"| {tier} | {', '.join(cells)} |")
    rows.append("")
    rows.append("Includes between folders of one tier, each one way only:")
    rows.append("")
    for (including, included), why in SAME_TIER.items():
        rows.append(f"- `src/{'*.cpp' if including == '.' else including}` includes `src/{included}`: {why}")
    return "\n".join(rows) + "\n"


TABLE_BEGIN = "<!-- The tier table: made by scripts/check-layers.py --write-tier-table; layers.tier_table checks it -->"
TABLE_END = "<!-- end of the tier table -->"


def table_in(text):
    """The generated part of a text between the table's markers, or None."""
    begin = text.find(TABLE_BEGIN)
    end = text.find(TABLE_END)
    if begin < 0 or end < begin:
        return None
    return text[begin + len(TABLE_BEGIN):end].strip("\n") + "\n"


def write_table(text):
    begin = text.index(TABLE_BEGIN) + len(TABLE_BEGIN)
    return text[:begin] + "\n" + tier_table() + text[text.index(TABLE_END):]


# The tiers whose object files are checked for undefined symbols that only a
# higher tier defines.
SEAM_CHECKED = tuple(tier for tier, _ in TIERS)

# Violations still allowed until their owners clear them: (file, what it
# reaches) -> reason. For an include, what it reaches is the included file
# relative to src; for a symbol, the mangled symbol.
EXCEPTIONS = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def folder_of(relative):
    """The area folder of a path relative to src: the longest folder of the
    tier table it lies in, "." for the files directly in src, or else its
    first folder as an unplaced one."""
    parts = relative.split("/")
    if len(parts) == 1:
        return "."
    for length in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:length])
        if folder in TIER_OF_FOLDER:
            return folder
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
                    elif folder in LIBRARIES and folder_of(target) != folder and \
                            not (folder_of(target) in LIBRARIES and (folder, folder_of(target)) in SAME_TIER):
                        violations.append((f"src/{relative}", target,
                                           f"{where}: the library {folder} includes {target} of the runner"))
                    elif target_tier == tier and folder_of(target) != folder and \
                            (folder, folder_of(target)) not in SAME_TIER:
                        violations.append((f"src/{relative}", target,
                                           f"{where}: {folder} includes {target} of {folder_of(target)}, a folder "
                                           f"of its own tier {tier} that SAME_TIER does not list"))
    return violations


def check_table():
    """The faults of the tables themselves, as messages."""
    faults = []
    for (including, included) in SAME_TIER:
        for folder in (including, included):
            if folder not in TIER_OF_FOLDER:
                faults.append(f"SAME_TIER names {folder}, a folder the tier table does not place")
        if including in TIER_OF_FOLDER and included in TIER_OF_FOLDER and \
                TIER_OF_FOLDER[including] != TIER_OF_FOLDER[included]:
            faults.append(f"SAME_TIER lists {including} -> {included}, folders of two tiers")
        if (included, including) in SAME_TIER and including < included:
            faults.append(f"SAME_TIER lists {including} and {included} both ways")
    for folder in TIER_OF_FOLDER:
        if folder not in FOLDER_NOTES:
            faults.append(f"FOLDER_NOTES does not say what {folder} holds")
    return faults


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
    parser.add_argument("--tier-table", action="store_true", help="print the tier table of CONTRIBUTING.md")
    parser.add_argument("--check-tier-table", metavar="FILE",
                        help="fail when the tier table in FILE differs from the check's own")
    parser.add_argument("--write-tier-table", metavar="FILE", help="write the check's tier table into FILE")
    args = parser.parse_args()
    faults = check_table()
    for fault in faults:
        print(fault)
    if faults:
        return 1
    if args.tier_table:
        sys.stdout.write(tier_table())
        return 0
    if args.check_tier_table or args.write_tier_table:
        path = args.check_tier_table or args.write_tier_table
        with open(path, encoding="utf-8") as source:
            text = source.read()
        if table_in(text) is None:
            print(f"{path}: no tier table between the markers {TABLE_BEGIN} and {TABLE_END}")
            return 1
        if args.write_tier_table:
            with open(path, "w", encoding="utf-8") as out:
                out.write(write_table(text))
            return 0
        if table_in(text) != tier_table():
            print(f"{path}: the tier table differs from the check's; run scripts/check-layers.py "
                  f"--write-tier-table {path}")
            return 1
        return 0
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
