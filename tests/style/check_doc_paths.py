"""The repository paths the contributor documents name exist: every `quoted` path of README.md
and CONTRIBUTING.md, with <placeholders> and ... standing for any name."""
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
