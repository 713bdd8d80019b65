"""Start-up of the runner without a usable game file."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner, temp_dir  # noqa: E402


class MissingGameTest(unittest.TestCase):
    def test_missing_game_file_named_on_command_line(self):
        with temp_dir() as d:
            missing = os.path.join(d, "nothing-here.win")
            code, out, err = run_runner(["-game", missing], cwd=d)
            self.assertEqual(code, 1)
            self.assertIn("Unable to find game!!: " + missing, out + err)

    def test_default_game_file_is_beside_the_executable(self):
        with temp_dir() as d:
            code, out, err = run_runner([], cwd=d)
            self.assertEqual(code, 1)
            expected = os.path.join(os.path.dirname(os.path.realpath(
                os.environ["RUNNER_BIN"])), "data.win")
            self.assertIn("Unable to find game!!: " + expected, out + err)


if __name__ == "__main__":
    unittest.main()
