"""The game's own runner: the runner executable linked with the game's compiled module boots
the game of game/ (what scripts/run.sh builds) with its code entries served by the module,
and a game file with bytecode of its own runs it on that runner as on the runner with an empty
module."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_surfaces import read_png  # noqa: E402
from runnerharness import (build_content_game, build_game, datawin_binary, game_manifest, make_content,  # noqa: E402
                           game_runner_binary, run_binary, run_runner, temp_dir)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
TILEDATA = os.path.join(ROOT, "game", "tools", "tiledata.py")


def build_the_game(folder):
    """The game as scripts/run.sh builds it, with its collision files beside it."""
    game = os.path.join(folder, "data.win")
    subprocess.run([datawin_binary(), "build", make_content(folder), "-o", game], check=True, capture_output=True,
                   text=True)
    return game


def controller_game(folder):
    """The game of game/: its room holds the global controller (object 29)."""
    return build_content_game(folder, game_manifest())


def write_map(folder, kind, data):
    os.makedirs(os.path.join(folder, "tiledata"), exist_ok=True)
    with open(os.path.join(folder, "tiledata", kind + ".bin"), "wb") as f:
        f.write(data)


class GameModuleTest(unittest.TestCase):
    def test_the_content_names_the_modules_functions_in_its_order(self):
        manifest = game_manifest()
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

    def test_a_bytecode_game_runs_its_own_code_on_both_runners(self):
        # One bytecode global script that prints: the runner with the empty module runs it, and
        # so does the game's runner, whose module's functions are not the file's code entries
        # (it says so once).
        code_text = '.script main\n  callp show_debug_message "bytecode ran"\n  exit.e\n'
        with temp_dir() as d:
            with open(os.path.join(d, "main.qxa"), "w") as f:
                f.write(code_text)
            game = build_game(d, {"code": [{"qxa": "main.qxa"}], "scripts": [{"name": "main", "code": "main"}],
                                  "globals": ["main"]})
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertIn("bytecode ran", out)
            self.assertNotIn("running the game file's own code", out)
            code, out, err = run_binary(game_runner_binary(), ["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertIn("bytecode ran", out)
            self.assertEqual(out.count("running the game file's own code"), 1, out)

    def test_room_start_reads_the_collision_files_beside_the_game(self):
        cases = [
            # (what, files, exit code, texts on the console, texts not on it)
            ("no tiledata folder", {}, 0, ["Error opening binary file"], ["Error reading byte."]),
            ("complete maps", {"anglemap": bytes(256), "heightmap": bytes(4096), "widthmap": bytes(4096)}, 0,
             [], ["Error opening binary file", "Error reading byte."]),
            # Tile 250's record starts inside the file and is cut: its read fails.
            ("a cut height map", {"heightmap": bytes(4008)}, None, ["Error reading byte."], []),
        ]
        for what, files, exit_code, present, absent in cases:
            with self.subTest(what), temp_dir() as d:
                game = controller_game(d)
                for kind, data in files.items():
                    write_map(d, kind, data)
                env = {"XDG_DATA_HOME": os.path.join(d, "data")}
                if exit_code is None:
                    # The error report ends the process from inside the running code.
                    env["ASAN_OPTIONS"] = "detect_leaks=0"
                code, out, err = run_binary(game_runner_binary(), ["-game", game, "-headless"], cwd=d,
                                            extra_env=env)
                if exit_code is None:
                    self.assertNotEqual(code, 0, out + err)
                else:
                    self.assertEqual(code, exit_code, out + err)
                for text in present:
                    self.assertIn(text, out + err)
                for text in absent:
                    self.assertNotIn(text, out + err)

    def test_the_generated_collision_files_are_read_at_room_start(self):
        with temp_dir() as d:
            game = build_the_game(d)
            sizes = {kind: os.path.getsize(os.path.join(d, "tiledata", kind + ".bin"))
                     for kind in ("anglemap", "heightmap", "widthmap")}
            self.assertEqual(sizes, {"anglemap": 256, "heightmap": 4096, "widthmap": 4096})
            code, out, err = run_binary(game_runner_binary(), ["-game", game, "-headless"], cwd=d,
                                        extra_env={"XDG_DATA_HOME": os.path.join(d, "data")})
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("Error opening binary file", out)


class CollisionTileSetTest(unittest.TestCase):
    """The collision files are measured from the collision tile set's picture."""

    def test_the_files_describe_the_tiles_of_the_picture(self):
        with temp_dir() as d:
            subprocess.run([sys.executable, TILEDATA, d], check=True)
            with open(os.path.join(d, "tiledata", "anglemap.bin"), "rb") as f:
                angles = f.read()
            with open(os.path.join(d, "tiledata", "heightmap.bin"), "rb") as f:
                heights = f.read()
            with open(os.path.join(d, "tiledata", "widthmap.bin"), "rb") as f:
                widths = f.read()
            pixels = read_png(os.path.join(d, "collision_tiles.png"))

        def angle(tile):
            return (256 - angles[tile]) * 360 / 256

        def profile(data, tile):
            return list(data[tile * 16:tile * 16 + 16])

        # (tile, its angle, column heights, row widths)
        cases = [
            (0, 360, [0] * 16, [0] * 16),
            (1, 360, [16] * 16, [16] * 16),
            (9, 360, [8] * 16, [0] * 8 + [16] * 8),
            (17, 45, list(range(1, 17)), list(range(1, 17))),
            (18, 315, list(range(16, 0, -1)), list(range(1, 17))),
        ]
        for tile, expected_angle, column_heights, row_widths in cases:
            with self.subTest(tile=tile):
                self.assertEqual(angle(tile), expected_angle)
                self.assertEqual(profile(heights, tile), column_heights)
                self.assertEqual(profile(widths, tile), row_widths)
        # Every height is the count of opaque pixels of its column in the picture.
        width, height, rows = pixels
        self.assertEqual((width, height), (16 * 256, 16))
        for tile in (0, 1, 17, 19, 255):
            for column in range(16):
                opaque = sum(1 for row in range(16) if rows[row][tile * 16 + column][3] > 0)
                self.assertEqual(heights[tile * 16 + column], opaque, (tile, column))


if __name__ == "__main__":
    unittest.main()
