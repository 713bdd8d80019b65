#!/usr/bin/env python3
"""Moves the source tree to the layout of the path map (pathmap.txt).

Run at the top of a clean checkout of main. Every tracked file under src/
and tests/ goes where the map puts it (git sees the moves as renames);
then every tracked text names the moved files by their new paths: the
includes of C++ files (a full path from src/ in the runner's sources, the
same relative form in tests), the paths that build files, scripts and
documents name, and the build files' folder lines. Changed C++ files are
formatted again (their include order). Nothing is committed.

With --dry-run it only prints the moves. Exit code 0 when done, 1 when the
map sends two files to one place or onto a file that stays.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pathmap  # noqa: E402

MOVED_ROOTS = ("src/", "tests/")
# The tier check and its tests name the folders of both layouts on purpose.
SKIPPED = ("scripts/relayout/", "scripts/check-layers.py", "tests/layers/")


def git(root, *args):
    return subprocess.run(["git", *args], cwd=root, check=True, capture_output=True, text=True).stdout


def tracked(root):
    return [line for line in git(root, "ls-files", "-z").split("\0") if line]


def read_text(path):
    try:
        with open(path, encoding="utf-8") as source:
            text = source.read()
    except (UnicodeDecodeError, OSError):
        return None
    return None if "\0" in text else text


def plan(files, steps):
    """{old: new} for every file that moves; raises on a clash."""
    moves = {}
    for path in files:
        if path.startswith(MOVED_ROOTS):
            new = pathmap.resolve(path, steps)
            if new != path:
                moves[path] = new
    staying = set(files) - set(moves)
    seen = {}
    clashes = []
    for old, new in sorted(moves.items()):
        if new in seen:
            clashes.append(f"{old} and {seen[new]} both move to {new}")
        elif new in staying:
            clashes.append(f"{old} moves onto {new}, which stays")
        seen[new] = old
    if clashes:
        raise SystemExit("\n".join(clashes))
    return moves


def old_folders_of(files):
    folders = set()
    for path in files:
        folder = os.path.dirname(path)
        while folder:
            folders.add(folder)
            folder = os.path.dirname(folder)
    return folders


def rewrite_tree(root, files, moves, steps, only=None):
    """Rewrites the texts of the tree (after the moves); returns the changed
    files (new paths)."""
    old_files = set(files)
    folders = old_folders_of(files)
    rewriter = pathmap.Rewriter(steps, moves.get, old_files.__contains__, folders.__contains__,
                                lambda path: path in old_files or path in folders)
    changed = []
    for old in files:
        new = moves.get(old, old)
        if new.startswith(SKIPPED) or (only is not None and new not in only):
            continue
        full = os.path.join(root, new)
        text = read_text(full)
        if text is None:
            continue
        if new.endswith(pathmap.CXX_SUFFIXES):
            result, count = rewriter.rewrite_text(text, old, new)
        else:
            result, count = rewriter.rewrite_text(text)
        if count:
            with open(full, "w", encoding="utf-8") as out:
                out.write(result)
            changed.append(new)
    return changed


def apply_build_lines(root):
    done = []
    for path, old, new in pathmap.BUILD_LINES:
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            continue
        with open(full, encoding="utf-8") as source:
            text = source.read()
        if old in text:
            with open(full, "w", encoding="utf-8") as out:
                out.write(text.replace(old, new))
            done.append(path)
    return done


def format_files(root, paths):
    cxx = [p for p in paths if p.endswith(pathmap.CXX_SUFFIXES) and os.path.isfile(os.path.join(root, p))]
    for start in range(0, len(cxx), 200):
        subprocess.run(["clang-format", "-i", *cxx[start:start + 200]], cwd=root, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.getcwd(), help="the repository's top folder")
    parser.add_argument("--dry-run", action="store_true", help="print the moves only")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    steps = pathmap.read_map()
    files = tracked(root)
    moves = plan(files, steps)
    if args.dry_run:
        for old, new in sorted(moves.items()):
            print(f"{old} -> {new}")
        return 0
    for old, new in sorted(moves.items()):
        os.makedirs(os.path.dirname(os.path.join(root, new)), exist_ok=True)
        os.rename(os.path.join(root, old), os.path.join(root, new))
    for old in sorted(moves):
        folder = os.path.dirname(os.path.join(root, old))
        while folder != root and os.path.isdir(folder) and not os.listdir(folder):
            os.rmdir(folder)
            folder = os.path.dirname(folder)
    changed = rewrite_tree(root, files, moves, steps)
    changed += apply_build_lines(root)
    format_files(root, set(changed) | set(moves.values()))
    git(root, "add", "-A", "--", *sorted({p.split("/")[0] for p in files}))
    print(f"moved {len(moves)} files, rewrote {len(set(changed))} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
