"""The repository paths the contributor documents name exist: every `quoted` path of README.md
and CONTRIBUTING.md, with <placeholders> and ... standing for any name, and every file a link of
theirs points at inside the repository."""
import glob
import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
DOCUMENTS = ("README.md", "CONTRIBUTING.md")
# A quoted path: names joined by '/', optionally starting with ./ (a command such as
# ./scripts/test.sh); a text with spaces, options or URLs is no path.
PATH = re.compile(r"^(\./)?\.?[A-Za-z0-9_<>.-]+(/[A-Za-z0-9_<>.*-]*)+$")


def quoted_paths(text):
    for quoted in re.findall(r"`([^`\n]+)`", text):
        if PATH.match(quoted) and not quoted.startswith("<"):
            yield quoted


# A link's target: [text](target), where a target without a scheme or a leading '#' is a
# repository path (an optional #anchor after it).
LINK = re.compile(r"\]\(([^)\s]+)\)")


def linked_paths(text):
    for target in LINK.findall(text):
        if "://" in target or target.startswith(("#", "mailto:")):
            continue
        yield target.split("#", 1)[0]


def pattern(path):
    """A glob of the path: <name> is any one name, ... any names below."""
    path = path[2:] if path.startswith("./") else path
    path = re.sub(r"<[^>]+>", "*", path)
    return path.replace("...", "**/*")


class DocPathsTest(unittest.TestCase):
    def test_quoted_paths_exist(self):
        for document in DOCUMENTS:
            with open(os.path.join(ROOT, document)) as f:
                text = f.read()
            for path in quoted_paths(text):
                with self.subTest(document=document, path=path):
                    self.assertTrue(glob.glob(os.path.join(ROOT, pattern(path)), recursive=True),
                                    "%s names %s, which is not in the repository" % (document, path))

    def test_linked_paths_exist(self):
        for document in DOCUMENTS:
            with open(os.path.join(ROOT, document)) as f:
                text = f.read()
            for path in linked_paths(text):
                with self.subTest(document=document, path=path):
                    self.assertTrue(os.path.exists(os.path.join(ROOT, path)),
                                    "%s links to %s, which is not in the repository" % (document, path))

    def test_the_links_that_name_repository_paths(self):
        text = "[a](src/a/README.md) [b](https://example.org/x) [c](#shape) [d](docs/d.md#part)"
        self.assertEqual(list(linked_paths(text)), ["src/a/README.md", "docs/d.md"])

    def test_the_pattern_of_a_documented_path(self):
        cases = [
            ("./scripts/test.sh", "scripts/test.sh"),
            ("src/Platform/<Area>", "src/Platform/*"),
            ("tests/<area>/...Test.cpp", "tests/*/**/*Test.cpp"),
        ]
        for path, expected in cases:
            with self.subTest(path):
                self.assertEqual(pattern(path), expected)


if __name__ == "__main__":
    unittest.main()
