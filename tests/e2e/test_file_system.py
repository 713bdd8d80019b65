"""Folders, directory listings, file names, command-line parameters and the environment as the
game's own code sees them in the real runner: folders are made and destroyed in the save area, a
listing joins the save area and the folder beside the game (a name in both once), and names outside
both are refused."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

MAIN = """
.script main
  callp directory_create "logs\\\\day1"
  callp directory_exists "logs/day1"
  callp directory_exists "music"
  callp directory_create "%(outside)s/made"
  callp file_find_first "*.cfg" 0
  callp file_find_next
  callp file_find_next
  callp file_find_next
  callp file_find_next
  callp file_find_first "*" 16
  callp file_find_next
  callp file_find_next
  callp file_find_next
  callp file_find_next
  callp file_find_next
  callp file_find_next
  callp file_find_next
  callp file_find_close
  callp file_find_next
  callp file_attributes "both.cfg" 32
  callp file_attributes "logs" 16
  callp filename_change_ext "notes.txt" ".ini"
  callp filename_change_ext "notes.txt" "ini"
  callp filename_change_ext "notes" "ini"
  callp filename_path "saved.cfg"
  callp filename_dir "shipped.cfg"
  callp filename_name "a/b\\\\c.txt"
  callp parameter_count
  callp parameter_string 4
  callp parameter_string -1
  callp environment_get_variable "FILE_SYSTEM_TEST_VALUE"
  callp environment_get_variable "FILE_SYSTEM_TEST_UNSET"
  callc directory_destroy "logs"
  callp directory_exists "logs"
  exit.e
"""


class FileSystemTest(unittest.TestCase):
    def test_folders_listings_names_parameters_and_environment(self):
        with temp_dir() as d:
            game_folder = os.path.join(d, "game")
            os.makedirs(os.path.join(game_folder, "music"))
            outside = os.path.join(d, "outside")
            os.makedirs(outside)
            for name in ("both.cfg", "shipped.cfg"):
                with open(os.path.join(game_folder, name), "w") as f:
                    f.write("bundle")
            save = os.path.join(d, "data", "Dirs")
            os.makedirs(save)
            for name in ("both.cfg", "saved.cfg"):
                with open(os.path.join(save, name), "w") as f:
                    f.write("save")
            path = build_game(game_folder, {
                "header": {"project": "Dirs"},
                "code": [{"asm": MAIN % {"outside": outside}}],
                "scripts": [{"name": "main", "code": "main"}],
                "globals": ["main"],
            })
            elsewhere = os.path.join(d, "elsewhere")
            os.makedirs(elsewhere)
            env = {"XDG_DATA_HOME": os.path.join(d, "data"), "XDG_CACHE_HOME": os.path.join(d, "cache"),
                   "FILE_SYSTEM_TEST_VALUE": "from the environment"}
            env.pop("FILE_SYSTEM_TEST_UNSET", None)
            code, out, err = run_runner_env(["-game", path, "-headless", "two words"], env, cwd=elsewhere)
            self.assertEqual(code, 0, out + err)
            self.assertIn("Error! not allowing file operation with filename '%s/made'." % outside, out)
            lines = [line for line in out.splitlines() if not line.startswith("Error! not allowing")]
            start = lines.index("1")  # directory_create's result
            expected = [
                "1", "1", "1", "0",
                # *.cfg, files only: the save area's in order, then the bundle's new ones.
                "both.cfg", "saved.cfg", "shipped.cfg", "", "",
                # * with folders (the bundle holds the game file and its manifest).
                "both.cfg", "logs", "saved.cfg", "data.win", "data.win.json", "music", "shipped.cfg", "",
                "undefined", "",
                "32", "16",
                "notes.ini", "notesini", "notes.ini",
                save + "\\", game_folder, "c.txt",
                "5", "two words", "",
                "from the environment", "",
                "0",
            ]
            self.assertEqual(lines[start:start + len(expected)], expected, out)
            self.assertFalse(os.path.exists(os.path.join(save, "logs")))
            self.assertFalse(os.path.exists(os.path.join(outside, "made")))


if __name__ == "__main__":
    unittest.main()
