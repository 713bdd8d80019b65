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

When `git rebase main` stops at a conflict, run it with --resolve first:
it settles the conflicts the move makes in the branch's files, those whose
two sides differ only in include lines (it keeps the includes of both
sides, by their new paths) and those of files git placed in a moved folder
itself, stages them, and names the conflicts left to settle by hand; then
`git rebase --continue`, and once the rebase is done, run it without
--resolve.

Exit code 0 when done, 1 when a file could not be moved (its new place is
taken), the rebase left a file at both its old and new place, or a conflict
is left to settle by hand.
"""

import argparse
import os
import re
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


def make_rewriter(root, steps, moved):
    def exists(path):
        return os.path.isfile(os.path.join(root, path))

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

    return pathmap.Rewriter(steps, new_of, is_old_file, old_folder)


CONFLICT = re.compile(r"^<<<<<<< [^\n]*\n(.*?)^(?:\|\|\|\|\|\|\| [^\n]*\n.*?)?=======\n(.*?)^>>>>>>> [^\n]*\n",
                      re.S | re.M)


def resolve_conflicts(root, steps):
    """Settles the conflicts of a stopped rebase that the move made; returns
    the count of those left."""
    rewriter = make_rewriter(root, steps, {})
    left = 0
    for entry in lines(git(root, "status", "-z", "--porcelain")):
        code, path = entry[:2], entry[3:]
        if code not in ("UU", "AA", "UA", "AU", "DU", "UD"):
            continue
        full = os.path.join(root, path)
        if code in ("UA", "AU") and os.path.isfile(full):
            git(root, "add", path)  # a file git placed in a moved folder
            print(f"staged {path} where git placed it")
            continue
        if code != "UU" or not path.endswith(pathmap.CXX_SUFFIXES):
            print(f"left to settle by hand: {path} ({code})")
            left += 1
            continue
        with open(full, encoding="utf-8") as source:
            text = source.read()
        unresolved = False

        def settle(match):
            nonlocal unresolved
            ours, theirs = match.group(1).splitlines(), match.group(2).splitlines()
            if not all(pathmap.INCLUDE.match(line) or not line.strip() for line in ours + theirs):
                unresolved = True
                return match.group(0)
            kept = []
            for line in ours + theirs:
                if not line.strip():
                    continue
                include = pathmap.INCLUDE.match(line)
                new = rewriter.include(path, path, include.group(2))
                line = include.group(1) + new + include.group(3) if new is not None else line
                if line not in kept:
                    kept.append(line)
            return "".join(line + "\n" for line in kept)

        result = CONFLICT.sub(settle, text)
        if unresolved:
            print(f"left to settle by hand: {path} (a conflict beyond include lines)")
            left += 1
            continue
        with open(full, "w", encoding="utf-8") as out:
            out.write(result)
        subprocess.run(["clang-format", "-i", path], cwd=root, check=True)
        git(root, "add", path)
        print(f"settled the include conflicts of {path}")
    return left


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.getcwd(), help="the worktree's top folder")
    parser.add_argument("--base", default="main", help="the branch your branch was rebased on (main)")
    parser.add_argument("--resolve", action="store_true", help="settle the move's conflicts of a stopped rebase")
    args = parser.parse_args()
    root = os.path.abspath(git(os.path.abspath(args.root), "rev-parse", "--show-toplevel").strip())
    steps = pathmap.read_map()
    if args.resolve:
        left = resolve_conflicts(root, steps)
        print(f"{left} conflict(s) left to settle by hand" if left else "done: git rebase --continue")
        return 1 if left else 0
    base = git(root, "merge-base", "HEAD", args.base).strip()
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

    rewriter = make_rewriter(root, steps, moved)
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
