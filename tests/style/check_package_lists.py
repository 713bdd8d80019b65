"""The package lists of scripts/ and the commands that install them: the run command installs
only what building and running need, and each other command adds its own list."""
import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
SCRIPTS = os.path.join(ROOT, "scripts")


def installed_lists(script):
    """The lists each install-deps.sh call of a script names (packages.txt when none)."""
    with open(os.path.join(SCRIPTS, script)) as f:
        text = f.read()
    calls = re.findall(r'install-deps\.sh"?([^\n]*)', text)
    return [call.split() or ["packages.txt"] for call in calls]


def packages(name):
    with open(os.path.join(SCRIPTS, name)) as f:
        lines = (line.split("#", 1)[0].strip() for line in f)
        return [line for line in lines if line]


class PackageListsTest(unittest.TestCase):
    def test_each_command_installs_its_lists(self):
        cases = [
            # (script, the lists it installs)
            ("run.sh", ["packages.txt"]),
            ("test.sh", ["packages.txt", "packages-test.txt"]),
            ("fuzz.sh", ["packages.txt", "packages-fuzz.txt"]),
            ("bench.sh", ["packages.txt", "packages-bench.txt"]),
        ]
        for script, lists in cases:
            with self.subTest(script):
                self.assertEqual(installed_lists(script), [lists])
                for name in lists:
                    self.assertTrue(packages(name), name)

    def test_the_run_command_builds_no_tests_or_benchmarks(self):
        # Their packages (GoogleTest, Google Benchmark) are not in packages.txt.
        with open(os.path.join(SCRIPTS, "run.sh")) as f:
            text = f.read()
        self.assertIn("-DRUNNER_BUILD_TESTS=OFF", text)
        self.assertIn("-DRUNNER_BUILD_BENCH=OFF", text)
        build = set(packages("packages.txt"))
        for only in ("libgtest-dev", "libgmock-dev", "clang-format", "clang", "libclang-rt-14-dev",
                     "libbenchmark-dev", "lua5.4", "luajit"):
            with self.subTest(only):
                self.assertNotIn(only, build)

    def test_the_test_build_has_what_it_configures(self):
        # The test build configures the unit tests and the benchmarks, and runs Python and
        # clang-format.
        test = set(packages("packages.txt")) | set(packages("packages-test.txt"))
        for needed in ("libgtest-dev", "libgmock-dev", "libbenchmark-dev", "libabsl-dev", "python3",
                       "clang-format"):
            with self.subTest(needed):
                self.assertIn(needed, test)


if __name__ == "__main__":
    unittest.main()
