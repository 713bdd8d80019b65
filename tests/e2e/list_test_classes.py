"""Lists the test classes of end-to-end test files, read from their source (nothing is imported):
one line per file, "NAME=Class1,Class2", for CMake to register one test per class of a file that
has several, so that their runs are spread over the cores and each has its own time limit. A test
class derives from unittest.TestCase or from a class whose name ends in "Test"; a class with a skip
decorator (it runs only where another test starts it) is left out.

    list_test_classes.py FILE...      the listing
    list_test_classes.py -v           its own cases"""
import ast
import os
import sys
import unittest


def test_classes(source):
    """The names of the test classes of a module's source, in order."""
    names = []
    for node in ast.parse(source).body:
        if not isinstance(node, ast.ClassDef):
            continue
        bases = [ast.unparse(base) for base in node.bases]
        if not any(base == "unittest.TestCase" or base.endswith("Test") for base in bases):
            continue
        if any("skip" in ast.unparse(decorator) for decorator in node.decorator_list):
            continue
        names.append(node.name)
    return names


class ListTestClassesTest(unittest.TestCase):
    def test_which_classes_are_test_classes(self):
        source = ("import unittest\n"
                  "class Helper:\n    pass\n"
                  "class Worker(threading.Thread):\n    pass\n"
                  "class FirstTest(unittest.TestCase):\n    pass\n"
                  "@unittest.skipUnless(INSIDE, 'inside only')\n"
                  "class Inside(unittest.TestCase):\n    pass\n"
                  "class Derived(FirstTest):\n    pass\n"
                  "class Imported(other.PlayerTest):\n    pass\n")
        self.assertEqual(test_classes(source), ["FirstTest", "Derived", "Imported"])


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        for path in sys.argv[1:]:
            with open(path) as f:
                name = os.path.splitext(os.path.basename(path))[0]
                print("%s=%s" % (name, ",".join(test_classes(f.read()))))
    else:
        unittest.main()
