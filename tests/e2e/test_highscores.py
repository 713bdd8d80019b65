"""The high-score table kept in hiscore.dat in the save area across two runs of the real runner,
and the game's private temporary and cache folders under the user's cache folder."""
import os
import stat
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

ADD = """
.script main
  callc highscore_add "ann" 100
  popz.v
  callc highscore_add "bob" 300
  popz.v
  callc highscore_add "cy" 200
  popz.v
  push.v builtin.temp_directory
  print
  push.v builtin.cache_directory
  print
  exit.e
"""

SHOW = """
.script main
  callp highscore_value 1
  callp highscore_value 2
  callp highscore_value 3
  callp highscore_value 4
  callp highscore_name 1
  callp highscore_name 3
  callp highscore_name 4
  callp highscore_name 11
  exit.e
"""


def game(folder, code):
    return build_game(folder, {
        "header": {"project": "Hisc"},
        "code": [{"asm": code}],
        "scripts": [{"name": "main", "code": "main"}],
        "globals": ["main"],
    })


class HighScoresTest(unittest.TestCase):
    def test_scores_survive_a_restart_and_the_temporary_folder_goes(self):
        with temp_dir() as d:
            env = {"XDG_DATA_HOME": os.path.join(d, "data"), "XDG_CACHE_HOME": os.path.join(d, "cache")}
            first = os.path.join(d, "first")
            os.makedirs(first)
            code, out, err = run_runner_env(["-game", game(first, ADD), "-headless"], env, cwd=first)
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            temp = [line for line in lines if line.startswith(os.path.join(d, "cache", "Hisc."))]
            self.assertEqual(len(temp), 1, out)
            self.assertTrue(temp[0].endswith("/"), temp[0])
            self.assertFalse(os.path.exists(temp[0]), "the temporary folder is deleted at shutdown")
            cache = os.path.join(d, "cache", "Hisc") + "/"
            self.assertIn(cache, lines, out)
            self.assertEqual(stat.S_IMODE(os.stat(cache).st_mode), 0o700)

            path = os.path.join(d, "data", "Hisc", "hiscore.dat")
            with open(path, "rb") as f:
                data = f.read()
            self.assertEqual(data[:4], b"HISC")
            self.assertEqual(struct.unpack("<I", data[4:8])[0], len(data))

            second = os.path.join(d, "second")
            os.makedirs(second)
            code, out, err = run_runner_env(["-game", game(second, SHOW), "-headless"], env, cwd=second)
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            at = lines.index("300")
            self.assertEqual(lines[at:at + 8], ["300", "200", "100", "0", "bob", "ann", "<nobody>", ""], out)


if __name__ == "__main__":
    unittest.main()
