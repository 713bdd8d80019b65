"""Rooms at the edges of their numbers in builder-made games run by the real runner offscreen: a view
whose port has no width or height, tilemap sizes no heap can hold, a room layer id at the int32 limit
followed by new layers, and a tile set whose tiles are 2^31 - 1 pixels wide. Each game draws its
frames and ends by its own code, or ends with the script error, never by a signal."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, temp_dir  # noqa: E402
from test_instance_builtins import show  # noqa: E402
from test_transitions import run_game, say  # noqa: E402

INT32_MAX = 2147483647
FRAMES = 3


def end_after_frames():
    """An object whose End Step ends the game on the third step."""
    lines = ("  push.v global.frames\n  push.d 1\n  add.d.v\n  pop.v.v global.frames\n"
             "  push.v global.frames\n  push.d %d\n  set.d.v eq\n  bf go_on\n"
             "  callc game_end\n  popz.v\ngo_on:\n" % FRAMES)
    return {"name": "obj_clock", "events": [{"type": 3, "number": 2, "code": "clock_end_step"}]}, lines


def run_room(creation, room_extra=None, manifest_extra=None):
    """Runs a one-room game whose creation code runs the lines (a global starts the frame count);
    returns (exit code, output)."""
    clock, clock_lines = end_after_frames()
    room = {"name": "rm", "speed": 60, "creation_code": "rc",
            "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
            "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0, "instances": [100001]}]}
    room.update(room_extra or {})
    manifest = {"version": 15, "header": {"project": "RoomLimits", "room_order": [0]},
                "code": [{"asm": ".script rc\n%s  exit.e\n" % creation},
                         {"asm": ".script clock_end_step\n%s  exit.e\n" % clock_lines},
                         {"asm": ".script init\n  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n  exit.e\n"}],
                "scripts": [{"name": "init", "code": "init"}], "globals": ["init"],
                "objects": [clock], "rooms": [room]}
    manifest.update(manifest_extra or {})
    with temp_dir() as d:
        code, out, err, _ = run_game(build_game(d, manifest), d)
    return code, out + err


class RoomLimitsTest(unittest.TestCase):
    def test_views_whose_port_has_no_width_or_height_draw_nothing_and_the_game_goes_on(self):
        cases = [
            ("a port 0 wide in the room data", [{"visible": True, "port_width": 0}], ""),
            ("a port 0 high in the room data", [{"visible": True, "port_height": 0}], ""),
            ("view_set_hport(0, 0)", [{"visible": True}], "  callc view_set_hport 0 0\n  popz.v\n"),
            ("view_set_wport(0, 0) beside a second view",
             [{"visible": True}, {"visible": True, "port_x": 640}], "  callc view_set_wport 0 0\n  popz.v\n"),
        ]
        for name, views, lines in cases:
            with self.subTest(name):
                code, out = run_room(lines + say("drawn"), {"views_enabled": True, "views": views})
                self.assertEqual(code, 0, out)
                self.assertIn("drawn", out)

    def test_tilemaps_past_the_size_limit_end_the_game_with_the_script_error(self):
        make = '  callc layer_tilemap_create "Instances" 0 0 0 %s\n  pop.v.v global.tm\n'
        cases = [
            ("layer_tilemap_create", make % "200000 200000", "layer_tilemap_create() - a tilemap of 200000 x "
                                                             "200000 cells is past the limit of 67108864 cells"),
            ("tilemap_set_width", make % "2 2" + "  callc tilemap_set_width global.tm 200000000\n  popz.v\n",
             "tilemap_set_width() - a tilemap of 200000000 x 2 cells is past the limit of 67108864 cells"),
            ("tilemap_set_height", make % "2 2" + "  callc tilemap_set_height global.tm 200000000\n  popz.v\n",
             "tilemap_set_height() - a tilemap of 2 x 200000000 cells is past the limit of 67108864 cells"),
        ]
        for name, lines, error in cases:
            with self.subTest(name):
                code, out = run_room(lines)
                self.assertEqual(code, 1, out)
                self.assertIn(error, out)

    def test_layers_made_after_a_room_layer_id_at_the_int32_limit_get_ids_of_their_own(self):
        lines = ("  callc layer_create 5\n  pop.v.v global.a\n  callc layer_create 6\n  pop.v.v global.b\n"
                 + show("layer_get_id", '"Top"') + show("layer_get_name", "global.a")
                 + show("layer_get_name", "global.b") + show("layer_get_depth", "global.a")
                 + show("layer_get_depth", "global.b"))
        top = {"name": "Top", "id": INT32_MAX, "type": 2, "depth": 10, "instances": []}
        code, out = run_room(lines, {"layers": [
            {"name": "Instances", "id": 1, "type": 2, "depth": 0, "instances": [100001]}, top]})
        self.assertEqual(code, 0, out)
        lines = out.splitlines()
        start = lines.index("ref layer %d" % INT32_MAX)
        # The ids start again from 0; 1 is the room's, so the second layer takes 2.
        self.assertEqual(lines[start:start + 5], ["ref layer %d" % INT32_MAX, "_layer_0", "_layer_2", "5", "6"], out)

    def test_tiles_2147483647_pixels_wide_are_drawn_and_met_without_overflow(self):
        tileset = {"name": "ts", "tile_width": INT32_MAX, "tile_height": 16, "columns": 2, "mask_sprite": 0,
                   "page": {"width": 32, "height": 16, "crop_width": 32, "crop_height": 16,
                            "original_width": 32, "original_height": 16},
                   "frames": [[0], [1], [2]]}
        sprite = {"name": "spr_tiles", "width": 32, "height": 16,
                  "bbox": {"left": 0, "top": 0, "right": 31, "bottom": 15}, "frames": [0]}
        tiles = {"name": "Tiles", "id": 4, "type": 4, "depth": 50,
                 "tilemap": {"tileset": 0, "width": 3, "height": 2, "cells": [1, 2, 1, 2, 1, 2]}}
        lines = ('  callc layer_tilemap_get_id "Tiles"\n  pop.v.v global.tm\n'
                 + show("collision_rectangle", 3e9, 4, 3e9 + 4, 8, "global.tm", "b:0", "b:0")
                 + show("collision_point", 5e9, 20, "global.tm", "b:1", "b:0")
                 + show("collision_line", 0, 4, 6e9, 20, "global.tm", "b:0", "b:0")
                 + show("tilemap_get_cell_x_at_pixel", "global.tm", 5e9, 4)
                 + "  callc draw_tile 0 2 0 0 0\n  popz.v\n" + say("done"))
        code, out = run_room(lines, {"layers": [
            {"name": "Instances", "id": 1, "type": 2, "depth": 0, "instances": [100001]}, tiles]},
            {"sprites": [sprite], "tilesets": [tileset], "page_entries": [{"width": 32, "height": 16}],
             "textures": [{"pixels": {"fill": "0xFF0000FF"}, "width": 32, "height": 16, "format": "raw"}]})
        self.assertEqual(code, 0, out)
        self.assertIn("done", out)


if __name__ == "__main__":
    unittest.main()
