"""The input controller of the real game in its stage room, run by the probe runner: the twenty
buttons from held keys (pressed on the first step only, opposite directions cancelling), IgnoreInput
freezing them until released, F4 switching fullscreen always and the developer keys only under
DevMode. Its helpers serve the other controllers' tests too."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_content_game, run_game_probe, temp_dir  # noqa: E402
from test_player_physics import stage_manifest  # noqa: E402

INPUT, CAMERA, STAGE, PLAYER, PALETTE, RENDERER, DEBUG, BLOCK = 4, 7, 32, 35, 34, 3, 25, 2
BUTTONS = ["Up", "Down", "Left", "Right", "A", "B", "C", "ABC", "Start", "Mode", "UpPress", "DownPress",
           "LeftPress", "RightPress", "APress", "BPress", "CPress", "ABCPress", "StartPress", "ModePress"]
LEFT, UP, RIGHT, DOWN, Z, ESCAPE, F3, F4, F5, F6 = 37, 38, 39, 40, 90, 27, 114, 115, 116, 117


def run(test, items, frames, manifest=None, expect_code=0):
    with temp_dir() as d:
        game = build_content_game(d, manifest or stage_manifest())
        code, out, err, values = run_game_probe(["-game", game], items, frames, cwd=d)
    test.assertEqual(code, expect_code, out[-3000:] + err[-3000:])
    return values, out


def press(frame, *keys):
    return ["@%d:call.keyboard_key_press(%d)" % (frame, k) for k in keys]


def release(frame, *keys):
    return ["@%d:call.keyboard_key_release(%d)" % (frame, k) for k in keys]


def each(frames, *reads):
    return ["@%d:%s" % (f, r) for f in frames for r in reads]


class InputTest(unittest.TestCase):
    def test_held_keys_give_held_and_pressed_buttons(self):
        # Keys go down between frames 1 and 2; the Begin Step of frame 2 reads them.
        reads = ["%d.%s" % (INPUT, b) for b in ["Right", "RightPress", "Left", "LeftPress", "Up", "Down", "UpPress",
                                               "A", "APress", "ABC", "ABCPress"]]
        values, _ = run(self, ["@1:%d.Type" % INPUT] + press(1, RIGHT, Z) + each([2, 3], *reads)
                        + release(3, RIGHT, Z) + press(3, LEFT, RIGHT, UP, DOWN) + each([4], *reads), 4)
        self.assertEqual(values[1]["%d.Type" % INPUT], "Keyboard")
        self.assertEqual([values[2][r] for r in reads], ["1", "1", "0", "0", "0", "0", "0", "1", "1", "1", "1"])
        self.assertEqual([values[3][r] for r in reads], ["1", "0", "0", "0", "0", "0", "0", "1", "0", "1", "0"])
        # Left with Right and Up with Down cancel, their presses too.
        self.assertEqual([values[4][r] for r in reads], ["0"] * 11)

    def test_ignore_input_clears_all_twenty_until_released(self):
        reads = ["%d.%s" % (INPUT, b) for b in BUTTONS] + ["%d.IgnoreInput" % INPUT]
        values, _ = run(self, press(1, RIGHT, Z) + ["@2:%d.IgnoreInput=true" % INPUT] + each([3, 4], *reads)
                        + each([3], "typeof:%d.Right" % INPUT) + ["@4:%d.IgnoreInput=false" % INPUT]
                        + each([5], "%d.Right" % INPUT, "%d.RightPress" % INPUT), 5)
        for frame in (3, 4):
            with self.subTest(frame=frame):
                self.assertEqual([values[frame][r] for r in reads], ["0"] * 20 + ["2"])
        self.assertEqual(values[3]["typeof:%d.Right" % INPUT], "bool")
        # Read again once released; the key was pressed long ago.
        self.assertEqual([values[5]["%d.Right" % INPUT], values[5]["%d.RightPress" % INPUT]], ["1", "0"])

    def test_f4_always_switches_fullscreen_and_developer_keys_need_dev_mode(self):
        values, out = run(self, ["@1:global.DevMode=false"] + press(1, ESCAPE, F4) + each([2], "call.window_get_fullscreen")
                          + release(2, ESCAPE, F4) + ["@2:%d.IgnoreInput=true" % INPUT] + press(2, F4)
                          + each([3, 4], "call.window_get_fullscreen"), 4)
        self.assertEqual(values[2]["call.window_get_fullscreen"], "1")
        # Also while the input is frozen.
        self.assertEqual(values[3]["call.window_get_fullscreen"], "0")
        self.assertIn(4, values)  # Escape did not end the game

    def test_developer_keys_under_dev_mode(self):
        # The debug controller made by hand, its switches off; F5 and F6 together toggle only the first
        # of the chain; F3 at 60 frames per second slows to 2, at 30 it gives 60.
        debug = ["@1:call.instance_create_depth(0,0,0,%d)" % DEBUG, "@1:%d.DebugPositions=false" % DEBUG,
                 "@1:%d.DebugSolids=false" % DEBUG, "@1:global.DevMode=true"]
        values, _ = run(self, debug + press(1, F5, F6, F3) + each([2], "%d.DebugPositions" % DEBUG,
                                                                  "%d.DebugSolids" % DEBUG, "call.game_get_speed(0)")
                        + release(2, F5, F6, F3) + ["@2:call.game_set_speed(30,0)"] + press(2, F3)
                        + each([3], "call.game_get_speed(0)"), 3)
        self.assertEqual([values[2]["%d.DebugPositions" % DEBUG], values[2]["%d.DebugSolids" % DEBUG]], ["1", "0"])
        self.assertEqual(values[2]["call.game_get_speed(0)"], "2")
        self.assertEqual(values[3]["call.game_get_speed(0)"], "60")

    def test_escape_under_dev_mode_ends_the_game(self):
        values, _ = run(self, ["@1:global.DevMode=true"] + press(1, ESCAPE) + ["room"], 5)
        self.assertNotIn(3, values)


if __name__ == "__main__":
    unittest.main()
