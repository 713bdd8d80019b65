"""The layer built-ins in a builder-made game run by the real runner: the
room's creation code asks its layers and makes one of its own."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, temp_dir  # noqa: E402


def show(call):
    """Assembly lines that print what the call returns."""
    return "  %s\n  pop.v.v local.a\n  callc show_debug_message local.a\n  popz.v\n" % call


CREATION = (
    show('callc layer_get_name 30')
    + show('callc layer_get_depth "TILES"')
    + '  callc layer_tilemap_get_id "Tiles"\n  pop.v.v local.b\n'
    + show('callc layer_get_element_type local.b')
    + '  callc layer_create 5\n  pop.v.v local.b\n'
    + show('callc layer_get_name local.b')
    + '  callc instance_create_depth 0 0 -50 0\n  popz.v\n'
    + '  callc layer_get_all\n  pop.v.v local.b\n'
    + show('callc array_length local.b')
    + show('callc layer_get_id_at_depth -50')
    + '  callc layer_depth "Backdrop" -7\n  popz.v\n'
    + '  callc layer_get_all\n  pop.v.v local.b\n  callc array_get local.b 0\n  pop.v.v local.b\n'
    + show('callc layer_get_name local.b')
    # Tile data 0x10000003: tile 3 of 4, mirrored; 4 is past the last tile.
    + '  callc draw_tile 0 268435459 0 0 0\n  popz.v\n'
    + '  callc draw_tile 0 4 0 0 0\n  popz.v\n'
    + '  callc draw_tile 9 0 0 0 0\n  popz.v\n'
    + '  callc draw_tilemap 999 0 0\n  popz.v\n'
    + '  callc game_end\n  popz.v\n')

TILESETS = [{"name": "ts", "tile_width": 16, "tile_height": 16, "columns": 4, "frame_length": 100000,
             "frames": [[0], [1], [2], [3]]}]

LAYERS = [
    {"name": "Backdrop", "id": 30, "type": 1, "depth": 300, "background": {"sprite": -1}},
    {"name": "Instances", "id": 2, "type": 2, "depth": 100, "instances": []},
    {"name": "Tiles", "id": 4, "type": 4, "depth": 400,
     "tilemap": {"tileset": 0, "width": 2, "height": 2, "cells": [7, 7, 7, 7]}},
]


class LayerBuiltinsTest(unittest.TestCase):
    def test_the_creation_code_finds_and_makes_layers(self):
        manifest = {"version": 15, "header": {"room_order": [0]},
                    "code": [{"asm": ".script rc locals=2\n%s  exit.e\n" % CREATION}],
                    "objects": [{"name": "obj", "events": []}], "tilesets": TILESETS,
                    "rooms": [{"name": "rm", "layers": LAYERS, "creation_code": "rc"}]}
        with temp_dir() as d:
            code, out, err = run_runner(["-game", build_game(d, manifest), "-noaudio"], cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        start = lines.index("Backdrop")
        # The new layer takes the id after the largest one of the room data
        # (31, hexadecimal 1f); the auto-created layer of the instance is not
        # listed; a layer moved to the smallest depth comes first.
        self.assertEqual(lines[start:start + 7], ["Backdrop", "400", "5", "_layer_1f", "4", "[ -1 ]", "Backdrop"])
        self.assertEqual(lines[start + 7:start + 10], ["draw_tile() - tile index outside tile set count",
                                                       "draw_tile() - couldn't find specified tilemap",
                                                       "draw_tilemap() - couldn't find specified tilemap"])


if __name__ == "__main__":
    unittest.main()
