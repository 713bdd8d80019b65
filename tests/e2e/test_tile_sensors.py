"""The tile sensors of the real game (tile_find_v, tile_find_h and their two-probe forms), called by the
probe runner (tests/helpers/GameProbe.cpp) on a stage room whose collision layers hold a few tiles:
distances from inside, above and below a tile, the neighbour each probe reads, flip and mirror of the
angle, the nothing-found answer and the floor-collision option's snap of the angle."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_content_game, game_manifest, run_game_probe, temp_dir  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PLAYER, CONTROLLER = 35, 29
FULL, SLOPE45 = 1, 17  # content tiles: all heights 16 (angle 360); heights 1..16 (angle 45)
STAGE_HEIGHT = game_manifest()["rooms"][1]["height"]
MIRROR, FLIP = 1 << 28, 1 << 29


def sensor_manifest():
    """The stage room with empty collision layers but for: on layer 0 a full tile at column 2, row 7
    (pixels 32..47 x 112..127) and the 45-degree tile at row 7 of columns 5..8, plain, flipped,
    mirrored and both; on layer 1 full tiles at column 2, rows 6 and 7."""
    m = game_manifest()
    layers = {layer["name"]: layer["tilemap"] for layer in m["rooms"][1]["layers"] if "tilemap" in layer}
    for tilemap in layers.values():
        tilemap["cells"] = [0] * len(tilemap["cells"])

    def put(tilemap, column, row, cell):
        tilemap["cells"][row * tilemap["width"] + column] = cell

    put(layers["colLayerA"], 2, 7, FULL)
    for column, bits in ((5, 0), (6, FLIP), (7, MIRROR), (8, FLIP | MIRROR)):
        put(layers["colLayerA"], column, 7, SLOPE45 | bits)
    put(layers["colLayerB"], 2, 6, FULL)
    put(layers["colLayerB"], 2, 7, FULL)
    return m


def run_sensors(calls, setup=()):
    """The value of each call (an item such as '35:tile_find_v(40,100,1,0)') after the setup items."""
    with temp_dir() as d:
        game = build_content_game(d, sensor_manifest(), collision_files=True)
        items = list(setup) + ["%d.Grounded=false" % PLAYER] + list(calls)
        code, out, err, values = run_game_probe(["-game", game], items, 2, cwd=d)
    if code != 0:
        raise AssertionError(out + err)
    return values[2]


def pair(distance, angle):
    return "[ %s,%s ]" % (distance, angle)


class TileSensorTest(unittest.TestCase):
    def check(self, cases, setup=()):
        values = run_sensors([call for call, _ in cases], setup)
        for call, expected in cases:
            with self.subTest(call=call):
                self.assertEqual(values[call], expected)

    def test_single_probes(self):
        self.check([
            # Down from the empty row 6: extends to row 7; pixels 101..111 are free.
            ("35:tile_find_v(40,100,1,0)", pair(11, 360)),
            ("35:tile_find_v(40,111,1,0)", pair(0, 360)),
            ("35:tile_find_v(40,112,1,0)", pair(-1, 360)),
            # Inside the full tile: regresses to row 6, finds it empty, goes back to row 7.
            ("35:tile_find_v(40,115,1,0)", pair(-4, 360)),
            # With a full tile at row 6 too, the first solid pixel is 96.
            ("35:tile_find_v(40,115,1,1)", pair(-20, 360)),
            # Up from the empty row 8.
            ("35:tile_find_v(40,130,0,0)", pair(2, 180)),
            # Over two empty tiles the far side of the second answers, with no angle.
            ("35:tile_find_v(40,36,1,0)", pair(27, -4)),
            # Any other object probing forwards probes from one pixel up and left.
            ("%d:tile_find_v(40,100,1,0)" % CONTROLLER, pair(12, 360)),
            # Horizontal: right onto the tile's left side, left onto its right side.
            ("35:tile_find_h(20,120,1,0)", pair(11, 90)),
            ("35:tile_find_h(60,120,0,0)", pair(12, 270)),
            # By the room's left edge the extension reads column 0 again but measures from -16.
            ("35:tile_find_h(5,120,0,0)", pair(21, -4)),
            # Outside the room.
            ("35:tile_find_v(-1,100,1,0)", pair(32, -4)),
            ("35:tile_find_h(40,%d,1,0)" % (STAGE_HEIGHT + 1), pair(32, -4)),
            # The 45-degree tile's column 8 (height 9), plain and flipped; mirrored, column 7 (height 8).
            ("35:tile_find_v(88,100,1,0)", pair(18, 45)),
            ("35:tile_find_v(104,100,1,0)", pair(18, 135)),
            ("35:tile_find_v(120,100,1,0)", pair(19, 315)),
            ("35:tile_find_v(136,100,1,0)", pair(19, 225)),
        ])

    def test_no_tile_data_finds_nothing(self):
        self.check([("35:tile_find_v(40,100,1,0)", pair(32, -4)), ("35:tile_find_h(20,120,1,0)", pair(32, -4))],
                   setup=["global.TileData=0"])

    def test_two_probes_take_the_nearer(self):
        self.check([
            ("35:tile_find_2v(88,100,40,100,1,-4,0)", pair(11, 360)),
            ("35:tile_find_2v(40,100,88,100,1,-4,0)", pair(11, 360)),
            # Equal distances: the first probe answers.
            ("35:tile_find_2v(88,100,104,100,1,-4,0)", pair(18, 45)),
            ("35:tile_find_2v(104,100,88,100,1,-4,0)", pair(18, 135)),
            # Without the floor-collision option the reference changes nothing.
            ("35:tile_find_2h(20,120,20,120,1,0,0)", pair(11, 90)),
        ], setup=["global.QaFloorCollision=false"])

    def test_the_floor_collision_option_snaps_far_angles_to_the_reference(self):
        self.check([
            # 90 against reference 0: snapped to 0, written as 360.
            ("35:tile_find_2h(20,120,20,120,1,0,0)", pair(11, 360)),
            # 45 against reference 0 is not more than 45 off: kept.
            ("35:tile_find_2v(88,100,88,100,1,0,0)", pair(18, 45)),
            # Halves round to even: reference 45 snaps to 0 (360), 135 to 180.
            ("35:tile_find_2v(104,100,104,100,1,45,0)", pair(18, 360)),
            ("35:tile_find_2v(88,100,88,100,1,135,0)", pair(18, 180)),
            # No reference: no change.
            ("35:tile_find_2h(20,120,20,120,1,-4,0)", pair(11, 90)),
            # The rule applies to the nothing-found answer too.
            ("35:tile_find_2v(-5,-5,-5,-5,1,90,0)", pair(32, 90)),
        ], setup=["global.QaFloorCollision=true"])


if __name__ == "__main__":
    unittest.main()
