#!/usr/bin/env python3
"""Brings a branch made on an earlier layout of the tree to the current one.

Run at the top of your worktree after `git rebase main` has put your branch
on top of the move (git carries your edits of moved files to their new
places): the files your branch added under old folders move where the path
map (pathmap.txt) puts them, and every file your branch added or changed
(committed or not, and new untracked files) names moved files by their new
paths: includes (a full path from src/ in the runner's sources), and the
paths that build files, test lists, scripts and documents name. Changed C++
files are formatted again (their include order). It prints what it did and
commits nothing: build, test, review `git status`, then commit.

Exit code 0 when done, 1 when a file could not be moved (its new place is
taken) or the rebase left a file at both its old and new place.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pathmap  # noqa: E402

SKIPPED = ("scripts/relayout/",)


def git(root, *args, check=True):
    done = subprocess.run(["git", *args], cwd=root, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise SystemExit(f"git {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout


def lines(text):
    return [line for line in text.split("\0") if line]


def branch_files(root, base):
    """(added, touched): the repository paths the branch added, and every path
    it added or changed, since base (committed, staged, unstaged and
    untracked)."""
    added = set(lines(git(root, "diff", "-z", "--name-only", "--diff-filter=A", base, "HEAD")))
    touched = set(lines(git(root, "diff", "-z", "--name-only", "--diff-filter=AMR", base, "HEAD")))
    for status in lines(git(root, "status", "-z", "--porcelain", "--untracked-files=all")):
        code, path = status[:2], status[3:]
        if "R" in code:
            continue  # the old name of a staged rename follows as its own entry
        if code == "??" or "A" in code:
            added.add(path)
        touched.add(path)
    return {p for p in added if os.path.isfile(os.path.join(root, p))}, \
        {p for p in touched if os.path.isfile(os.path.join(root, p))}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.getcwd(), help="the worktree's top folder")
    parser.add_argument("--base", default="main", help="the branch your branch was rebased on (main)")
    args = parser.parse_args()
    root = os.path.abspath(git(os.path.abspath(args.root), "rev-parse", "--show-toplevel").strip())
    base = git(root, "merge-base", "HEAD", args.base).strip()
    steps = pathmap.read_map()
    added, touched = branch_files(root, base)

    def exists(path):
        return os.path.isfile(os.path.join(root, path))

    failures = 0
    moved = {}
    for old in sorted(added):
        new = pathmap.resolve(old, steps)
        if new == old or old.startswith(SKIPPED):
            continue
        if exists(new):
            print(f"not moved: {old} -> {new} (a file is there already)")
            failures += 1
            continue
        os.makedirs(os.path.dirname(os.path.join(root, new)), exist_ok=True)
        tracked = git(root, "ls-files", "--error-unmatch", old, check=False).strip() != ""
        if tracked:
            git(root, "mv", old, new)
        else:
            os.rename(os.path.join(root, old), os.path.join(root, new))
        moved[old] = new
        print(f"moved {old} -> {new}")
    for path in sorted(touched - set(moved)):
        new = pathmap.resolve(path, steps)
        if new != path and exists(new):
            print(f"left at both places: {path} and {new} (finish the rebase's merge of the two by hand)")
            failures += 1

    def new_of(old):
        if old in moved:
            return moved[old]
        new = pathmap.resolve(old, steps)
        return new if new != old and exists(new) else None

    def is_old_file(path):
        return path in moved or exists(path) or new_of(path) is not None

    def old_folder(path):
        if os.path.isdir(os.path.join(root, path)):
            return False
        folder = pathmap.resolve_folder(path, steps)
        return folder is not None and os.path.isdir(os.path.join(root, folder))

    rewriter = pathmap.Rewriter(steps, new_of, is_old_file, old_folder)
    old_of = {new: old for old, new in moved.items()}
    rewritten = []
    for path in sorted((touched - set(moved)) | set(moved.values())):
        if path.startswith(SKIPPED):
            continue
        full = os.path.join(root, path)
        try:
            with open(full, encoding="utf-8") as source:
                text = source.read()
        except (UnicodeDecodeError, OSError):
            continue
        if "\0" in text:
            continue
        if path.endswith(pathmap.CXX_SUFFIXES):
            result, count = rewriter.rewrite_text(text, old_of.get(path, path), path)
        else:
            result, count = rewriter.rewrite_text(text)
        if count:
            with open(full, "w", encoding="utf-8") as out:
                out.write(result)
            rewritten.append(path)
            print(f"rewrote {count} line(s) of {path}")
    cxx = [p for p in rewritten + list(moved.values()) if p.endswith(pathmap.CXX_SUFFIXES)]
    if cxx:
        subprocess.run(["clang-format", "-i", *sorted(set(cxx))], cwd=root, check=True)
    print(f"{len(moved)} file(s) moved, {len(rewritten)} rewritten; build, test and commit")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
