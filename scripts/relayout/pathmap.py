"""The path map of the source tree's layout (pathmap.txt) and the rewriting
of the texts that name its paths.

What must hold: resolve() is a pure function of a repository path and the
map, so the move of the tree (move-tree.py) and the fix of a branch made on
the old layout (fix-branch.py) put every file in the same place; and a text
is only rewritten where a name in it reaches a file or folder that the map
moves, so a rewrite run twice changes nothing the second time.
"""

import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
MAP_FILE = os.path.join(HERE, "pathmap.txt")

# Folder lines of build files that name a moved folder without a path below it.
BUILD_LINES = [
    ("src/CMakeLists.txt", "add_subdirectory(Flex)", "add_subdirectory(Libraries/Flex)"),
    ("src/CMakeLists.txt", "add_subdirectory(Skeleton)", "add_subdirectory(Libraries/Skeleton)"),
    ("src/CMakeLists.txt", "add_subdirectory(ParticleSolver)", "add_subdirectory(Libraries/ParticleSolver)"),
    ("src/CMakeLists.txt", "add_subdirectory(game)", "add_subdirectory(Game)"),
    # The libraries' users name their headers from src/, two folders up now.
    ("src/Libraries/Flex/CMakeLists.txt", "PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)",
     "PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/../..)"),
    ("src/Libraries/Skeleton/CMakeLists.txt", "PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)",
     "PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/../..)"),
    ("src/Libraries/ParticleSolver/CMakeLists.txt", "PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)",
     "PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/../..)"),
]


def apply_build_lines(path, text):
    """The text of the build file at path (its new path) with the folder
    lines of BUILD_LINES that name its moved folders rewritten."""
    for build_path, old, new in BUILD_LINES:
        if build_path == path:
            text = text.replace(old, new)
    return text


CXX_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^(\s*#\s*include\s*")([^"]+)(".*)$')


class Step:
    def __init__(self, name):
        self.name = name
        self.exact = {}  # old path -> new path (equal when it stays)
        self.folders = []  # (old prefix, new prefix, dropped name prefix)

    def folder_rule(self, path):
        best = None
        for old, new, drop in self.folders:
            if path.startswith(old) and (best is None or len(old) > len(best[0])):
                best = (old, new, drop)
        return best


def read_map(path=MAP_FILE):
    steps = []
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("step "):
                steps.append(Step(line[5:].strip()))
                continue
            if not steps:
                raise ValueError(f"{path}:{number}: a rule before the first step")
            fields = line.split()
            step = steps[-1]
            if fields[0].endswith("/"):
                drop = ""
                for option in fields[2:]:
                    if option.startswith("drop="):
                        drop = option[5:]
                if len(fields) < 2 or not fields[1].endswith("/"):
                    raise ValueError(f"{path}:{number}: a folder rule needs a folder on both sides")
                step.folders.append((fields[0], fields[1], drop))
            else:
                if len(fields) != 2:
                    raise ValueError(f"{path}:{number}: an exact rule is OLD NEW or OLD =")
                old, new = fields
                if old in step.exact:
                    raise ValueError(f"{path}:{number}: {old} named twice in one step")
                step.exact[old] = old if new == "=" else new
    return steps


def styled(name, drop=""):
    """A file name in the folder style: PascalCase words without underscores;
    Function_<Name> (the built-in rows of an area) reads <Name>Builtins."""
    stem, dot, suffix = name.partition(".")
    if not name.endswith(CXX_SUFFIXES):
        return name
    if drop and stem.startswith(drop) and len(stem) > len(drop):
        stem = stem[len(drop):]
    tail = ""
    if stem.startswith("Function_"):
        stem = stem[len("Function_"):]
        tail = "Builtins"
        for ending in ("Test", "TestSupport"):
            if stem.endswith(ending):
                stem, tail = stem[:-len(ending)], "Builtins" + ending
    if "_" in stem:
        stem = "".join(word[:1].upper() + word[1:] for word in stem.split("_") if word)
    return stem + tail + dot + suffix


def _test_follows(path, step):
    """The new folder of a test named after a source file an exact rule
    moves, or None."""
    if not path.startswith("tests/"):
        return None
    folder, name = os.path.split(path[len("tests/"):])
    stem = name.split(".", 1)[0]
    for ending in ("TestSupport", "Test"):
        if stem.endswith(ending):
            stem = stem[:-len(ending)]
            break
    else:
        return None
    for source_name in (stem, "Function_" + stem):
        for suffix in (".cpp", ".h"):
            source = f"src/{folder}/{source_name}{suffix}"
            target = step.exact.get(source)
            if target and target != source:
                return "tests/" + os.path.dirname(target[len("src/"):]) + "/"
    return None


def resolve_step(path, step):
    if path in step.exact:
        return step.exact[path]
    follows = _test_follows(path, step)
    rule = step.folder_rule(path)
    if follows:
        return follows + styled(os.path.basename(path))
    if rule is None:
        return path
    old, new, drop = rule
    rest = path[len(old):]
    folder, name = os.path.split(rest)
    return new + (folder + "/" if folder else "") + styled(name, drop)


def resolve(path, steps):
    """Where a repository path (relative, '/' separated) of any earlier
    layout lives now."""
    for step in steps:
        path = resolve_step(path, step)
    return path


def resolve_folder(folder, steps):
    """Where a folder of an earlier layout went: the folder that holds every
    place its files went (its folder rule's target and those of the exact
    rules below it), or when they went to different subjects, its folder
    rule's target; None when no rule moves it."""
    path = folder.rstrip("/") + "/"
    moved = False
    for step in steps:
        targets = []
        rule = step.folder_rule(path)
        if rule:
            targets.append(rule[1] + path[len(rule[0]):])
        targets += [os.path.dirname(new) + "/" for old, new in step.exact.items()
                    if old.startswith(path) and new != old]
        if not targets:
            continue
        common = os.path.commonpath(targets) + "/"
        if common.count("/") < 2:
            # Split between subjects: the folder rule names the main one.
            if not rule:
                return None
            common = targets[0]
        path = common
        moved = True
    return path.rstrip("/") if moved else None


def earlier_folders(folder, steps):
    """The folders of earlier layouts whose folder rules lead to this one
    (where a file git itself placed in a moved folder came from)."""
    found = []
    path = folder.rstrip("/") + "/"
    for step in reversed(steps):
        for old, new, _ in step.folders:
            if path.startswith(new):
                found.append((old + path[len(new):]).rstrip("/"))
    return found


def mapped_prefixes(steps):
    return sorted({old for step in steps for old, _, _ in step.folders} |
                  {os.path.dirname(old) + "/" for step in steps for old in step.exact})


# A path-like name in a text: folders of the old layout, optionally under
# src/ or tests/, then names joined by '/'; at the start of a word or after
# a build variable ("${...}/"), and ending where the name ends (so that
# src/FlexPanels is not src/Flex followed by "Panels").
TOKEN = re.compile(r"(?:(?<![A-Za-z0-9_./\-])|(?<=\}/))((?:src/|tests/)(?:Files|Flex|Skeleton|ParticleSolver|multiplayer|wallpaper|game)"
                   r"(?:/[A-Za-z0-9_.+\-]+)*|(?:Files|Flex|Skeleton|ParticleSolver|multiplayer|wallpaper|game)"
                   r"(?:/[A-Za-z0-9_.+\-]+)+)(?![A-Za-z0-9_])")


class Rewriter:
    """Rewrites the names of moved files in texts.

    new_of(old) gives the new repository path of an old one that moved, or
    None (it did not move, or is no file); old_folder(path) tells whether a
    repository path was a folder of the old layout; at_top(path) whether a
    file or folder of that path lies at the top of the repository (game/ is
    the game's content there, src/game was its module), so a name without
    src/ or tests/ that names it stays."""

    def __init__(self, steps, new_of, is_old_file, old_folder, at_top=lambda path: False):
        self.steps = steps
        self.new_of = new_of
        self.is_old_file = is_old_file
        self.old_folder = old_folder
        self.at_top = at_top

    def include(self, including_old, including_new, name):
        """The new text of an include of name by a file that moved from
        including_old to including_new (or stayed), or None when the line
        stays as written."""
        bases = [os.path.dirname(including_old)]
        if including_old == including_new and not name.startswith(("src/", "/")):
            bases += earlier_folders(os.path.dirname(including_new), self.steps)
        candidates = [(os.path.normpath(os.path.join(base, name)).replace(os.sep, "/"), False) for base in bases]
        for target, from_src in candidates[:1] + [("src/" + name, True)] + candidates[1:]:
            if not self.is_old_file(target):
                continue
            new_target = self.new_of(target) or target
            if from_src or (including_new.startswith("src/") and new_target.startswith("src/")):
                # The runner's sources name every include by its full path from src/.
                if not new_target.startswith("src/"):
                    return None
                text = new_target[len("src/"):]
            else:
                text = os.path.relpath(new_target, os.path.dirname(including_new)).replace(os.sep, "/")
            return None if text == name else text
        return None

    def token(self, text):
        """The new text of a path-like name, or None when it stays."""
        core = text.rstrip(".,")
        tail = text[len(core):]
        star = core.endswith(".*")
        if star:
            core = core[:-2]
        if not core.startswith(("src/", "tests/")) and self.at_top(core):
            return None
        prefixes = ("",) if core.startswith(("src/", "tests/")) else ("src/", "tests/")
        for prefix in prefixes:
            path = prefix + core
            if star or not os.path.splitext(path)[1]:
                candidates = [(path + ".h", ".h"), (path + ".cpp", ".cpp")]
            else:
                candidates = [(path, "")]
            for candidate, suffix in candidates:
                if not self.is_old_file(candidate):
                    continue
                new = self.new_of(candidate)
                if new is None:
                    return None
                new = new[:-len(suffix)] if suffix else new
                if prefix and new.startswith(prefix):
                    new = new[len(prefix):]
                return new + (".*" if star else "") + tail
            if not star and self.old_folder(path):
                folder = resolve_folder(path, self.steps)
                if folder and folder != path:
                    if prefix and folder.startswith(prefix):
                        folder = folder[len(prefix):]
                    return folder + tail
        return None

    def rewrite_text(self, text, including_old=None, including_new=None):
        """The text with its path-like names rewritten, and for a C++ file
        (including_old and including_new given) its includes; with the count
        of lines changed."""
        changes = 0
        out = []
        # A test's string literals are its inputs and expectations: they stay.
        keep_literals = including_new is not None and including_new.startswith("tests/")

        def replace(match):
            if keep_literals and match.string[:match.start()].count('"') % 2 == 1:
                return match.group(1)
            new = self.token(match.group(1))
            return match.group(1) if new is None else new

        for line in text.splitlines(keepends=True):
            ending = "\n" if line.endswith("\n") else ""
            body = line[:len(line) - len(ending)]
            match = INCLUDE.match(body) if including_old is not None else None
            if match:
                new = self.include(including_old, including_new, match.group(2))
                new_body = body if new is None else match.group(1) + new + match.group(3)
            else:
                new_body = TOKEN.sub(replace, body)
            if new_body != body:
                changes += 1
            out.append(new_body + ending)
        return "".join(out), changes
