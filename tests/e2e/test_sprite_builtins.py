"""The sprite built-ins in a builder-made game run by the real runner offscreen. The test module's
global code puts a three-frame 32 x 32 sprite "spr_probe" at index 0 and prints each built-in call
with its answer: the queries, the origin and speed it sets, and the sprite deleted at the end."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import TEST_MODULE_CODE, build_game, run_test_runner, temp_dir  # noqa: E402


class SpriteBuiltinsGameTest(unittest.TestCase):
    def test_the_game_sees_the_sprite_through_the_builtins(self):
        with temp_dir() as d:
            game = build_game(d, {
                "version": 15, "header": {"project": "SpriteBuiltins", "room_order": [0]},
                "code": TEST_MODULE_CODE, "globals": ["qxl_GlobalScript_sprite_builtins"],
                "rooms": [{"name": "rm_sprites"}]})
            code, out, err = run_test_runner(["-game", game], cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = [line for line in out.splitlines() if line.startswith("sprite_")]
        self.assertEqual(lines, [
            "sprite_exists(0) = 1",
            "sprite_exists(4) = 0",
            "sprite_get_name(0) = spr_probe",
            "sprite_get_number(0) = 3",
            "sprite_get_width(0) = 32",
            "sprite_get_height(0) = 32",
            "sprite_set_offset(0,16,8) = undefined",
            "sprite_get_xoffset(0) = 16",
            "sprite_get_yoffset(0) = 8",
            "sprite_set_speed(0,12,1) = undefined",
            "sprite_get_speed(0) = 12",
            "sprite_get_speed_type(0) = 1",
            "sprite_delete(0) = 1",
            "sprite_get_width(0) = -1",
            "sprite_get_name(0) = <undefined>",
        ])


if __name__ == "__main__":
    unittest.main()
