"""Sprite drawing built-ins in a builder-made game run by the real runner offscreen: an instance's
Room Start draws a three-frame 4 x 4 sprite (red, green, blue frames) with draw_sprite,
draw_sprite_ext, draw_sprite_stretched, draw_sprite_part and draw_self into the window picture and
reads the pixels back with draw_getpixel_ext and draw_getpixel."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, temp_dir  # noqa: E402
from test_instance_builtins import call, show  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, run_game, say  # noqa: E402

CREATE = 0
RED, GREEN, BLUE = 0xFF0000FF, 0xFF00FF00, 0xFFFF0000
FRAME_HEX = ["ff0000ff", "00ff00ff", "0000ffff"]


def page_entry(x):
    return {"x": x, "y": 0, "width": 4, "height": 4, "crop_width": 4, "crop_height": 4,
            "original_width": 4, "original_height": 4, "texture": 0}


def set_self(variable, value):
    return "  push.d %s\n  conv.d.v\n  pop.v.v self.%s\n" % (value, variable)


# (what the instance draws, the pixels read back as (x, y, colour)); the instance stands at
# (60, 10) with image_index 1 (green).
DRAWS = [
    # Frame 0 at (10, 10): red over 10..13.
    (call("draw_sprite", "i:0", 0, 10, 10), [(11, 11, RED), (13, 13, RED), (14, 14, 0)]),
    # Sub-image -1 of an instance is its image_index: green.
    (call("draw_sprite", "i:0", -1, 20, 10), [(21, 11, GREEN)]),
    # Doubled: 30..37 by 10..17, in white at full alpha.
    (call("draw_sprite_ext", "i:0", 2, 30, 10, 2, 2, 0, 16777215, 1), [(37, 17, BLUE), (38, 18, 0)]),
    # Stretched to 8 x 8.
    (call("draw_sprite_stretched", "i:0", 0, 40, 10, 8, 8), [(40, 10, RED), (47, 17, RED), (48, 18, 0)]),
    # The top-left 2 x 2 of frame 1.
    (call("draw_sprite_part", "i:0", 1, 0, 0, 2, 2, 50, 10), [(51, 11, GREEN), (52, 12, 0)]),
    # The instance's own sprite, frame and place.
    (call("draw_self"), [(60, 10, GREEN), (63, 13, GREEN)]),
]


def draw_game():
    game = Game("DrawSprites")
    lines = "".join(draw for draw, _ in DRAWS) + say("pixels")
    for _, pixels in DRAWS:
        lines += "".join(show("draw_getpixel_ext", x, y) for x, y, _ in pixels)
    # draw_getpixel drops the alpha byte.
    lines += show("draw_getpixel", 11, 11) + show("draw_getpixel", 21, 11)
    lines += call("game_end")
    obj = game.add_object("obj_draw", {(CREATE, 0): set_self("image_index", 1) + set_self("image_speed", 0),
                                       (OTHER, ROOM_START): lines})
    game.objects[obj]["sprite"] = 0
    game.add_room("rm_draw", [(obj, None)])
    entry = game.rooms[-1]["instances"][0]
    entry["x"], entry["y"] = 60, 10
    return game


def build_draw_game(game, folder):
    rows = "".join(FRAME_HEX[frame] * 4 for frame in range(3)) * 4
    manifest = {"version": 15, "header": {"project": game.project, "room_order": [0]},
                "code": game.code, "objects": game.objects, "rooms": game.rooms,
                "textures": [{"pixels": rows, "width": 12, "height": 4, "format": "raw"}],
                "page_entries": [page_entry(0), page_entry(4), page_entry(8)],
                "sprites": [{"name": "spr_rgb", "width": 4, "height": 4,
                             "bbox": {"left": 0, "top": 0, "right": 3, "bottom": 3}, "frames": [0, 1, 2]}]}
    return build_game(folder, manifest)


class DrawSpritesTest(unittest.TestCase):
    def test_sprites_drawn_into_the_window_picture_read_back_by_pixel(self):
        with temp_dir() as d:
            code, out, err, _ = run_game(build_draw_game(draw_game(), d), d)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        lines = out.splitlines()
        start = lines.index("pixels")
        expected = [str(colour) for _, pixels in DRAWS for _, _, colour in pixels]
        expected += [str(RED & 0xFFFFFF), str(GREEN & 0xFFFFFF)]
        self.assertEqual(lines[start + 1:start + 1 + len(expected)], expected, out)


if __name__ == "__main__":
    unittest.main()
