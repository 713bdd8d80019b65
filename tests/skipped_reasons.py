"""Prints why each test of the last CTest run in a build folder was skipped: CTest's summary lists
skipped tests by name only. The reason is the test's own: the line after GoogleTest's "Skipped"
marker, or a line of its output that starts with "skipped: "."""
import os
import re
import sys
import unittest


def skipped_names(build):
    """The names of the tests the last run skipped (CTest's list of tests that did not run)."""
    path = os.path.join(build, "Testing", "Temporary", "LastTestsDisabled.log")
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as f:
        return [line.strip().split(":", 1)[1] for line in f if ":" in line]


def outputs(log_text):
    """{test name: its output} from CTest's LastTest.log text."""
    found = {}
    for match in re.finditer(r'^"(?P<name>[^"]+)" start time:.*?\nOutput:\n-+\n(?P<out>.*?)<end of output>',
                             log_text, re.S | re.M):
        found[match.group("name")] = match.group("out")
    return found


def reason(output):
    """Why a test's output says it was skipped; None when it says nothing."""
    lines = output.splitlines()
    for n, line in enumerate(lines):
        if line.startswith("skipped: "):
            return line[len("skipped: "):]
        if line.endswith(": Skipped") and n + 1 < len(lines) and lines[n + 1].strip():
            return lines[n + 1].strip()
    return None


def report(build):
    names = skipped_names(build)
    if not names:
        return []
    with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"), errors="replace") as f:
        found = outputs(f.read())
    return ["%s: %s" % (name, reason(found.get(name, "")) or "no reason given") for name in names]


class SkippedReasonsTest(unittest.TestCase):
    def test_the_reason_of_each_kind_of_output(self):
        cases = [
            ("GoogleTest's marker", "Note: filter\n../a/Test.cpp:9: Skipped\nnot the C library's allocator\n",
             "not the C library's allocator"),
            ("a line of its own", "running\nskipped: no cap under the sanitizer\n", "no cap under the sanitizer"),
            ("nothing said", "ok\n", None),
        ]
        for what, output, expected in cases:
            with self.subTest(what):
                self.assertEqual(reason(output), expected)

    def test_outputs_are_read_by_test_name(self):
        log = ('1/2 Testing: a.b\n"a.b" start time: now\nOutput:\n---\nskipped: why\n<end of output>\n'
               'Test time = 0 sec\n"c.d" start time: now\nOutput:\n---\nfine\n<end of output>\n')
        self.assertEqual(outputs(log), {"a.b": "skipped: why\n", "c.d": "fine\n"})


if __name__ == "__main__":
    if len(sys.argv) == 2 and not sys.argv[1].startswith("-"):
        lines = report(sys.argv[1])
        if lines:
            print("Skipped tests and why:")
            for line in lines:
                print("  " + line)
    else:
        unittest.main()
