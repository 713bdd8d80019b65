"""Lists the test classes of end-to-end test files, read from their source (nothing is imported):
one line per file, "NAME=Class1,Class2", for CMake to register one test per class of a file that
has several, so that their runs are spread over the cores and each has its own time limit. A test
class derives from unittest.TestCase or from a class whose name ends in "Test"; a class with a skip
decorator (it runs only where another test starts it) is left out. A test class after the
module's main block is refused: the run ends in that block before the class exists.

    list_test_classes.py FILE...      the listing
    list_test_classes.py -v           its own cases"""
import ast
import os
import sys
import unittest


def is_main_block(node):
    return isinstance(node, ast.If) and ast.unparse(node.test) in ('__name__ == "__main__"',
                                                                    "__name__ == '__main__'")


def test_classes(source):
    """The names of the test classes of a module's source, in order; ValueError for a test class
    after the main block."""
    names = []
    after_main = False
    for node in ast.parse(source).body:
        after_main = after_main or is_main_block(node)
        if not isinstance(node, ast.ClassDef):
            continue
        bases = [ast.unparse(base) for base in node.bases]
        if not any(base == "unittest.TestCase" or base.endswith("Test") for base in bases):
            continue
        if any("skip" in ast.unparse(decorator) for decorator in node.decorator_list):
            continue
        if after_main:
            raise ValueError("test class %s comes after the main block, so it never runs" % node.name)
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

    def test_a_test_class_after_the_main_block_is_refused(self):
        source = ("import unittest\n"
                  "class FirstTest(unittest.TestCase):\n    pass\n"
                  "if __name__ == \"__main__\":\n    unittest.main()\n"
                  "class LateTest(unittest.TestCase):\n    pass\n")
        with self.assertRaisesRegex(ValueError, "LateTest comes after the main block"):
            test_classes(source)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        for path in sys.argv[1:]:
            with open(path) as f:
                name = os.path.splitext(os.path.basename(path))[0]
                try:
                    classes = test_classes(f.read())
                except ValueError as error:
                    sys.exit("%s: %s" % (path, error))
                print("%s=%s" % (name, ",".join(classes)))
    else:
        unittest.main()
