"""The game's own runner: the runner executable linked with the game's compiled module boots
the game of game/ (what scripts/run.sh builds) with its code entries served by the module,
and the runner with an empty module still runs the bytecode of a game file."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import (build_game, datawin_binary, game_runner_binary, run_binary,  # noqa: E402
                           run_runner, temp_dir)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
MANIFEST = os.path.join(ROOT, "game", "manifest.json")


def build_the_game(folder):
    game = os.path.join(folder, "data.win")
    subprocess.run([datawin_binary(), "build", MANIFEST, "-o", game], check=True, capture_output=True, text=True)
    return game


class GameModuleTest(unittest.TestCase):
    def test_the_content_names_the_modules_functions_in_its_order(self):
        with open(MANIFEST) as f:
            manifest = json.load(f)
        names = [entry["name"] for entry in manifest["code"]]
        self.assertEqual(len(names), 186)
        self.assertEqual(names[0], "qxl_GlobalScript_animation_functions")
        self.assertEqual(names[93:96], ["qxl_RoomCC__labyrinth_%d_PreCreate" % i for i in range(3)])
        # The group bodies run at script preparation, in the order of the code entries.
        self.assertEqual(manifest["globals"], [n for n in names if n.startswith("qxl_GlobalScript_")])

    def test_the_game_boots_with_its_compiled_module(self):
        with temp_dir() as d:
            game = build_the_game(d)
            code, out, err = run_binary(game_runner_binary(), ["-game", game, "-headless"], cwd=d)
        self.assertEqual(code, 0, out + err)
        # The group bodies of the ten script files are the global code.
        self.assertIn("Script_Free called with 83 and global 10", out)
        self.assertIn("Entering main loop.", out)
        self.assertNotIn("LeakSanitizer", err)

    def test_the_empty_module_runner_runs_bytecode_and_the_game_runner_does_not(self):
        # One bytecode global script that prints: the runner with the empty module runs it;
        # the game's runner binds code index 0 to its own first function instead.
        code_text = '.script main\n  callp show_debug_message "bytecode ran"\n  exit.e\n'
        with temp_dir() as d:
            with open(os.path.join(d, "main.qxa"), "w") as f:
                f.write(code_text)
            game = build_game(d, {"code": [{"qxa": "main.qxa"}], "scripts": [{"name": "main", "code": "main"}],
                                  "globals": ["main"]})
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertIn("bytecode ran", out)
            code, out, err = run_binary(game_runner_binary(), ["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertNotIn("bytecode ran", out)


if __name__ == "__main__":
    unittest.main()
