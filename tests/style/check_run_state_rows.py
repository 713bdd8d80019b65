"""Every run-state row an area defines is in the one table of src/Run/RunState.cpp, once: a row
left out of the table would never start or reset its state, and nothing else would notice."""
import glob
import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
TABLE = os.path.join("src", "Run", "RunState.cpp")
# A row's definition: const RunStateRow kName{...} at the start of a line.
DEFINITION = re.compile(r"^const RunStateRow (k\w+)\s*\{", re.M)
# The table: the addresses between "kRunStateRows[] = {" and "};".
TABLE_BODY = re.compile(r"kRunStateRows\[\]\s*=\s*\{(.*?)\n\};", re.S)
ENTRY = re.compile(r"^\s*&(k\w+),", re.M)


def defined_rows(root):
    rows = {}
    for path in sorted(glob.glob(os.path.join(root, "src", "**", "*.cpp"), recursive=True)):
        with open(path) as f:
            for name in DEFINITION.findall(f.read()):
                rows.setdefault(name, []).append(os.path.relpath(path, root))
    return rows


def table_entries(text):
    body = TABLE_BODY.search(text)
    return ENTRY.findall(body.group(1)) if body else []


class RunStateRowsTest(unittest.TestCase):
    def test_every_defined_row_is_in_the_table_once(self):
        rows = defined_rows(ROOT)
        with open(os.path.join(ROOT, TABLE)) as f:
            entries = table_entries(f.read())
        self.assertTrue(entries, "no table found in " + TABLE)
        for name, paths in rows.items():
            with self.subTest(row=name):
                self.assertEqual(len(paths), 1, "%s is defined in %s" % (name, ", ".join(paths)))
                self.assertEqual(entries.count(name), 1,
                                 "%s (%s) is listed %d times in %s" % (name, paths[0], entries.count(name), TABLE))
        for name in entries:
            with self.subTest(entry=name):
                self.assertIn(name, rows, "%s lists %s, which no area defines" % (TABLE, name))

    def test_the_table_entries_read_from_a_table(self):
        text = ("namespace {\nconstexpr const RunStateRow* kRunStateRows[] = {\n    // a comment\n"
                "    &kFirstRunState,\n    &kSecondRunState,\n};\n")
        self.assertEqual(table_entries(text), ["kFirstRunState", "kSecondRunState"])

    def test_a_definition_is_read_from_its_line(self):
        text = ('const RunStateRow kARunState{"a", nullptr, &A};\n'
                'extern const RunStateRow kBRunState;\n'
                'const RunStateRow kCRunState{"c", [] { C(); },\n    nullptr};\n')
        self.assertEqual(DEFINITION.findall(text), ["kARunState", "kCRunState"])


if __name__ == "__main__":
    unittest.main()
