"""Shapes against tilemaps in a builder-made game run by the real runner offscreen: every shape that
starts inside any cell of a full tilemap, the last row and column included, meets it, through each
collision built-in and each place test; a shape that starts past the map's end does not."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, temp_dir  # noqa: E402
from test_instance_builtins import show  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, run_game, say  # noqa: E402

TILE = 16
COLUMNS = 3
# The maps: 3 columns of 1, 2 and 3 rows of 16 x 16 tiles, every cell tile 1, each on its own layer
# at its own x offset.
MAPS = [(1, 0), (2, 100), (3, 200)]
PROBE_X, PROBE_Y = 0, 300  # the probe (a 4 x 4 box) stands clear of every map


def shape_lines(ref, x, y):
    """Each test of a shape whose box starts at (x, y) inside a cell (4 x 4 pixels) against the
    tilemap in self.<ref>; each prints the tilemap reference (or 1, 0 for the counts) on a hit."""
    tm = "self." + ref
    return [
        show("collision_rectangle", x, y, x + 4, y + 4, tm, "b:0", "b:0"),
        show("collision_rectangle", x, y, x + 4, y + 4, tm, "b:1", "b:0"),
        show("collision_line", x, y, x + 4, y + 4, tm, "b:0", "b:0"),
        show("collision_ellipse", x, y, x + 4, y + 4, tm, "b:0", "b:0"),
        show("collision_circle", x + 2, y + 2, 2, tm, "b:0", "b:0"),
        show("collision_rectangle_list", x, y, x + 4, y + 4, tm, "b:0", "b:0", "self.list", "b:0"),
        show("place_meeting", x, y, tm),
        show("instance_place", x, y, tm),
        show("place_empty", x, y, tm),
        show("instance_place_list", x, y, tm, "self.list", "b:0"),
    ]


def hit_answers(ref_text, hit):
    """What the lines of shape_lines print."""
    if hit:
        return [ref_text] * 5 + ["1", "1", ref_text, "0", "1"]
    return ["-4"] * 5 + ["0", "0", "-4", "1", "0"]


def tilemap_game():
    """The probe's Room Start reads the maps' references, then tries every shape; returns the game
    and the expected lines after "probe" as a function of the printed references."""
    game = Game("TilemapCollision")
    lines = "  callc ds_list_create\n  pop.v.v self.list\n"
    for n, _ in enumerate(MAPS):
        lines += '  callc layer_tilemap_get_id "Map%d"\n  pop.v.v self.tm%d\n' % (n, n)
        lines += show("layer_tilemap_get_id", '"Map%d"' % n)
    lines += say("probe")
    cases = []  # (map number, hit)
    for n, (rows, ox) in enumerate(MAPS):
        starts = [(ox + TILE * c + 4, TILE * r + 4, True) for c in range(COLUMNS) for r in range(rows)]
        # Inside the last cell's far corner, and at the map's right and bottom ends.
        starts += [(ox + TILE * COLUMNS - 2, TILE * rows - 2, True),
                   (ox + TILE * COLUMNS, 4, False), (ox + 4, TILE * rows, False)]
        for x, y, hit in starts:
            # The list forms append: the list is emptied before each shape.
            lines += "  callc ds_list_clear self.list\n  popz.v\n" + "".join(shape_lines("tm%d" % n, x, y))
            cases.append((n, hit))
    lines += "  callc game_end\n  popz.v\n"
    probe = game.add_object("obj_probe", {(OTHER, ROOM_START): lines})
    game.objects[probe]["sprite"] = 1
    game.add_room("rm_tilemaps", [(probe, None)])
    entry = game.rooms[-1]["instances"][0]
    entry["x"], entry["y"] = PROBE_X, PROBE_Y
    for n, (rows, ox) in enumerate(MAPS):
        game.rooms[-1]["layers"].append(
            {"name": "Map%d" % n, "id": 10 + n, "type": 4, "depth": 100 + n, "x": ox,
             "tilemap": {"tileset": 0, "width": COLUMNS, "height": rows, "cells": [1] * (COLUMNS * rows)}})
    return game, cases


class TilemapCollisionTest(unittest.TestCase):
    def test_shapes_starting_in_every_cell_meet_the_tilemap(self):
        game, cases = tilemap_game()
        with temp_dir() as d:
            manifest = {"version": 15, "header": {"project": game.project, "room_order": [0]},
                        "code": game.code, "objects": game.objects, "rooms": game.rooms,
                        "page_entries": [{"width": 32, "height": 16}, {"width": 4, "height": 4}],
                        "sprites": [
                            {"name": "spr_tiles", "width": 32, "height": 16,
                             "bbox": {"left": 0, "top": 0, "right": 31, "bottom": 15}, "frames": [0]},
                            {"name": "spr_probe", "width": 4, "height": 4,
                             "bbox": {"left": 0, "top": 0, "right": 3, "bottom": 3}, "frames": [1]}],
                        "tilesets": [{"name": "ts", "tile_width": TILE, "tile_height": TILE, "columns": 2,
                                      "mask_sprite": 0, "frames": [[0], [1]]}]}
            code, out, err, _ = run_game(build_game(d, manifest), d)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        start = lines.index("probe")
        refs = lines[start - len(MAPS):start]
        got = lines[start + 1:]
        per_shape = len(hit_answers("", True))
        for i, (n, hit) in enumerate(cases):
            self.assertEqual(got[i * per_shape:(i + 1) * per_shape], hit_answers(refs[n], hit),
                             "shape %d on map %d" % (i, n))


if __name__ == "__main__":
    unittest.main()
