"""The launch of a builder-made game by the real runner in a window (offscreen): the launch log in
its order, paced frames, and the end when the window is closed; and the start-ups that fail."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import (build_game, debug_log_lines, module_code_up_to, run_binary,  # noqa: E402
                           run_test_runner, temp_dir, test_runner_binary)

# The test module's frame callback counts frames and closes the window at the fifth.
CODE = module_code_up_to("qxl_GlobalScript_frames")
ROOM = [{"name": "rm_start"}]

# The launch's lines in their order: the debug log's, then the error console's.
LAUNCH = [
    "Create Error Form",
    "*     Vurn Games Runner v2024.11(0)[r226]    *",
    "RunnerLoadGame: %(game)s",
    "RunnerLoadGame() - %(game)s",
    "VVG Game launching. Game file: %(game)s",
    "Reading File %(game)s",
    "Get Resolution",
    "HighScore..Game..Math..Graphic..File..Resource..Interaction..3D..Particle..Misc..Time..DS..Sound..Physics.."
    "Gamepad..Buffers..Networking..Shaders..Vurn..Multiplayer..Fini",
    "Create Window",
    "Init Graphics",
    "Tileset_InitTextures()",
    "Sprite_InitTextures()",
    "IO Init",
    "Process Messages",
    "Splash!",
    "Start Frame",
    "Part Create Textures",
    "Debug Init Remote Interface",
    "VM Init",
    "Create Load Form",
    "Do The Work",
    "LoadGameData()",
    "Variable_Global_Init()",
    "PrepareGame()",
    "Audio_Init()",
    "Game_Prepare()",
    "Script_Prepare() ",
    "TimeLine_Prepare() ",
    "Object_Prepare() ",
    "Room_Prepare() ",
    "Finished PrepareGame() ",
    "Run_Start",
    "Entering main loop.",
    "frame 1",
    "frame 5",
    "###game_end###254",
]


def game_with(folder, manifest):
    base = {"version": 15, "header": {"project": "Launch", "room_order": [0]}, "code": CODE,
            "globals": ["qxl_GlobalScript_frames"], "rooms": ROOM}
    base.update(manifest)
    return build_game(folder, base)


def in_order(test, lines, wanted):
    at = -1
    for line in wanted:
        test.assertIn(line, lines[at + 1:], "%r after line %d" % (line, at))
        at = lines.index(line, at + 1)


class LaunchTest(unittest.TestCase):
    def test_a_windowed_game_launches_runs_frames_and_ends_when_its_window_closes(self):
        with temp_dir() as d:
            game = game_with(d, {})
            log = os.path.join(d, "debug.log")
            code, out, err = run_test_runner(["-game", game, "-debugoutput", log], cwd=d)
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            in_order(self, lines, [line % {"game": game} for line in LAUNCH])
            # Five frames ran, then the close event ended the main loop.
            self.assertEqual([l for l in lines if l.startswith("frame ")],
                             ["frame %d" % n for n in range(1, 6)])
            debug = debug_log_lines(log)
            in_order(self, debug, ["Create Error Form", "Get Resolution", "Create Window", "Init Graphics",
                                   "IO Init", "LoadGameData()", "Run_Start", "###game_end###254"])
            # The error console's lines are not the debug log's.
            self.assertNotIn("Entering main loop.", debug)

    def test_failed_start_ups_end_with_exit_code_1(self):
        cases = [
            # (what, manifest, extra environment, message, the window opened)
            ("no room", {"header": {"project": "Launch", "room_order": []}}, {},
             "The game has no room to start in: its room order is empty", True),
            ("a room order that names no room", {"header": {"project": "Launch", "room_order": ["3"]}}, {},
             "The game has no room to start in: its room order starts with room 3, which does not exist", True),
            ("graphics cannot start", {}, {"MESA_GL_VERSION_OVERRIDE": "2.1"}, "Failed to initialise graphics",
             True),
            ("no display", {}, {"SDL_VIDEODRIVER": "dummy"}, "Failed to create mainwindow", True),
        ]
        for what, manifest, env, message, window in cases:
            with self.subTest(what), temp_dir() as d:
                game = game_with(d, manifest)
                code, out, err = run_binary(test_runner_binary(), ["-game", game], cwd=d, extra_env=env)
                self.assertEqual(code, 1, out + err)
                self.assertIn(message, out + err)
                self.assertEqual("Create Window" in out, window)
                self.assertNotIn("frame 1", out)
                self.assertNotIn("Entering main loop.", out)

    def test_an_unknown_chunk_fails_after_the_window_opened(self):
        with temp_dir() as d:
            game = game_with(d, {"extra_chunks": [{"tag": "ZZZZ", "hex": "01020304"}]})
            code, out, err = run_test_runner(["-game", game], cwd=d)
            self.assertEqual(code, 1, out + err)
            lines = out.splitlines()
            in_order(self, lines,
                     ["Create Window", "Init Graphics", "LoadGameData()", "Failed to load the game: " + game])
            self.assertNotIn("Entering main loop.", out)


if __name__ == "__main__":
    unittest.main()
