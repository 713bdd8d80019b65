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
it merges each conflicted file again from its three sides with the
branch's side and the common one named by the new paths (so only the
changes beside the move meet; where those meet in include lines, the
includes of both are kept), stages the files git placed in a moved folder
itself, and names the conflicts left to settle by hand; then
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
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pathmap  # noqa: E402

# The tier check and its tests name the folders of every layout on purpose.
SKIPPED = ("scripts/relayout/", "scripts/check-layers.py", "tests/layers/")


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

    def at_top(path):
        return os.path.exists(os.path.join(root, path))

    return pathmap.Rewriter(steps, new_of, is_old_file, old_folder, at_top)


CONFLICT = re.compile(r"^<<<<<<< [^\n]*\n(.*?)^(?:\|\|\|\|\|\|\| [^\n]*\n.*?)?=======\n(.*?)^>>>>>>> [^\n]*\n",
                      re.S | re.M)


def rewritten(rewriter, path, text):
    if path.endswith(pathmap.CXX_SUFFIXES):
        return rewriter.rewrite_text(text, path, path)[0]
    return pathmap.apply_build_lines(path, rewriter.rewrite_text(text)[0])


def settle_hunk(rewriter, path, ours, theirs):
    """The settled text of a conflict hunk left by the merge of the rewritten
    sides, or None when it needs a hand: where one side holds every line of
    the other it is taken, and where both are include lines the includes of
    both are kept."""
    theirs = rewritten(rewriter, path, theirs)
    ours_lines, their_lines = ours.splitlines(), theirs.splitlines()
    if set(ours_lines) <= set(their_lines):
        return theirs
    if set(their_lines) <= set(ours_lines):
        return ours
    if path.endswith(pathmap.CXX_SUFFIXES) and \
            all(pathmap.INCLUDE.match(line) or not line.strip() for line in ours_lines + their_lines):
        kept = []
        for line in ours_lines + their_lines:
            if line.strip() and line not in kept:
                kept.append(line)
        return "".join(line + "\n" for line in kept)
    return None


def merge_rewritten(root, rewriter, path):
    """The file merged again from its three sides with the branch's side and
    the common one named by the new paths, so only the changes beside the
    move meet; None when that still leaves a conflict to settle by hand."""
    sides = []
    for stage in (2, 1, 3):
        done = subprocess.run(["git", "show", f":{stage}:{path}"], cwd=root, capture_output=True, text=True)
        if done.returncode != 0:
            return None
        sides.append(done.stdout if stage == 2 else rewritten(rewriter, path, done.stdout))
    with tempfile.TemporaryDirectory() as temp:
        names = []
        for name, text in zip(("ours", "base", "theirs"), sides):
            names.append(os.path.join(temp, name))
            with open(names[-1], "w", encoding="utf-8") as out:
                out.write(text)
        merged = subprocess.run(["git", "merge-file", "-p", *names], capture_output=True, text=True)
    if merged.returncode < 0 or merged.returncode > 127:
        return None
    text = merged.stdout
    if merged.returncode == 0:
        return text
    unresolved = False

    def settle(match):
        nonlocal unresolved
        settled = settle_hunk(rewriter, path, match.group(1), match.group(2))
        if settled is None:
            unresolved = True
            return match.group(0)
        return settled

    text = CONFLICT.sub(settle, text)
    return None if unresolved else text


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
        result = merge_rewritten(root, rewriter, path) if code == "UU" else None
        if result is None:
            print(f"left to settle by hand: {path} ({code})")
            left += 1
            continue
        with open(full, "w", encoding="utf-8") as out:
            out.write(result)
        if path.endswith(pathmap.CXX_SUFFIXES):
            subprocess.run(["clang-format", "-i", path], cwd=root, check=True)
        git(root, "add", path)
        print(f"settled the move's conflicts in {path}")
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
            built = pathmap.apply_build_lines(path, result)
            count += built != result
            result = built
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
