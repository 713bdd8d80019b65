"""Room layers of builder-made game files with the real runner."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, temp_dir  # noqa: E402

CODE = [{"asm": ".script main\n  exit.e\n"}]
LAYERS = [
    {"name": "Backdrop", "id": 1, "type": 1, "depth": 300, "background": {"sprite": -1}},
    {"name": "Instances_gui_layer", "id": 2, "type": 2, "depth": 100, "instances": ["100001"]},
    {"name": "Assets", "id": 3, "type": 3, "depth": 50,
     "assets": {"sprites": [{"name": "s", "sprite": "0"}], "texts": [{"name": "t", "text": "hi"}]}},
    {"name": "Tiles", "id": 4, "type": 4, "depth": 400,
     "tilemap": {"tileset": "0", "width": 2, "height": 2, "cells": [7, 7, 7, 7]}},
    {"name": "Tint", "id": 5, "type": 6, "depth": 10, "effect_type": "_filter_tint",
     "effect_properties": [{"kind": 1, "name": "g_Tint", "value": "#FF0000FF"}]},
]


def game_of(directory, layers):
    return build_game(directory, {"version": 15, "code": CODE, "header": {"room_order": [0]},
                                  "rooms": [{"name": "rm", "layers": layers}]})


class RoomLayersTest(unittest.TestCase):
    def test_every_layer_type_loads(self):
        with temp_dir() as d:
            code, out, err = run_runner(["-game", game_of(d, LAYERS), "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertIn("Entering main loop.", out)
            self.assertNotIn("size mismatch", out + err)

    def test_packed_cells_of_the_wrong_size_refuse_the_game(self):
        cases = [
            ("runs over", {"tileset": "0", "width": 1, "height": 1, "cell_bytes": [0x83, 7, 0, 0, 0]},
             "size mismatch got 4 expected 1"),
            ("stream short", {"tileset": "0", "width": 1000, "height": 1000, "cell_bytes": [1, 7, 0, 0, 0]},
             "size mismatch got"),
        ]
        for what, tilemap, mismatch in cases:
            with self.subTest(what=what), temp_dir() as d:
                layers = [{"name": "t", "id": 1, "type": 4, "tilemap": tilemap}]
                code, out, err = run_runner(["-game", game_of(d, layers), "-headless"], cwd=d, timeout=30)
                self.assertEqual(code, 1, out + err)
                self.assertIn(mismatch, out + err)
                self.assertIn("Game data: chunk ROOM is malformed (room layer record malformed)", out + err)
                self.assertNotIn("Entering main loop.", out)


if __name__ == "__main__":
    unittest.main()
