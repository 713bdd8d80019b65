"""Sprites made by the builder in a game run by the real runner offscreen: the collision built-ins
answer by an 8 x 8 sprite's stored diagonal mask where it is precise and by its box where the same
shape is a rectangle, and a mirrored, scaled instance reports the box of its sprite."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, temp_dir  # noqa: E402
from test_instance_builtins import call, show  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, run_game, say  # noqa: E402

CREATE = 0
PRECISE, RECTANGLE, WIDE = 0, 1, 2
OBJ_P, OBJ_R, OBJ_PROBE, OBJ_M = 0, 1, 2, 3
# The room's instances in order from 100001: obj_p at (100, 0), obj_r at (200, 0), the probe at
# (0, 100), obj_m at (300, 50).
P_ID, R_ID = 100001, 100002

DIAGONAL = ["80", "40", "20", "10", "08", "04", "02", "01"]
SPRITES = [
    {"name": "spr_diagonal", "width": 8, "height": 8, "bbox": {"left": 0, "top": 0, "right": 7, "bottom": 7},
     "transparent": True, "collision_kind": 1, "frames": [0], "masks": [DIAGONAL]},
    {"name": "spr_square", "width": 8, "height": 8, "bbox": {"left": 0, "top": 0, "right": 7, "bottom": 7},
     "collision_kind": 0, "frames": [0]},
    # Origin (4, 0); columns 2..11 and rows 1..6 in the box.
    {"name": "spr_wide", "width": 16, "height": 8, "bbox": {"left": 2, "top": 1, "right": 11, "bottom": 6},
     "origin": [4, 0], "frames": [1],
     "extended": {"version": 1, "kind": 0, "speed": 15, "speed_type": 0}},
]


def read(variable):
    return "  push.v self.%s\n  print\n" % variable


# The probe (an 8 x 8 rectangle) asks its questions against both shapes; each row is
# (what is printed, the answer).
PROBE_QUESTIONS = [
    # (7, 0) of the diagonal sprite lies in its box but off the diagonal.
    (show("collision_point", 107, 0, "i:%d" % OBJ_P, "b:1", "b:0"), "-4"),
    (show("collision_point", 107, 0, "i:%d" % OBJ_P, "b:0", "b:0"), "ref instance %d" % P_ID),
    (show("collision_point", 103, 3, "i:%d" % OBJ_P, "b:1", "b:0"), "ref instance %d" % P_ID),
    # The square answers by its box, precise or not.
    (show("collision_point", 207, 0, "i:%d" % OBJ_R, "b:1", "b:0"), "ref instance %d" % R_ID),
    # The probe's box over the diagonal's top-right corner (columns 5..7, rows 0..2): clear there.
    (show("place_meeting", 105, -5, "i:%d" % OBJ_P), "0"),
    (show("instance_place", 105, -5, "i:%d" % OBJ_P), "-4"),
    # The same place against the square: its box is solid.
    (show("place_meeting", 205, -5, "i:%d" % OBJ_R), "1"),
    (show("instance_place", 205, -5, "i:%d" % OBJ_R), "ref instance %d" % R_ID),
    # Over the diagonal's pixels from (1, 1) on.
    (show("place_meeting", 101, 1, "i:%d" % OBJ_P), "1"),
    (show("instance_place", 101, 1, "i:%d" % OBJ_P), "ref instance %d" % P_ID),
    # The probe is back where it was.
    (read("x") + read("y"), "0\n100"),
]


def sprite_game():
    game = Game("Sprites")
    probe_lines = say("probe") + "".join(lines for lines, _ in PROBE_QUESTIONS)
    # obj_m is mirrored and doubled across, then reports its box.
    wide_lines = say("box") + "".join(read(v) for v in ("bbox_left", "bbox_right", "bbox_top", "bbox_bottom"))
    game.add_object("obj_p", {})
    game.add_object("obj_r", {})
    game.add_object("obj_probe", {(OTHER, ROOM_START): probe_lines})
    game.add_object("obj_m", {(CREATE, 0): "  push.d -2\n  conv.d.v\n  pop.v.v self.image_xscale\n",
                              (OTHER, ROOM_START): wide_lines + call("game_end")})
    for obj, sprite in ((OBJ_P, PRECISE), (OBJ_R, RECTANGLE), (OBJ_PROBE, RECTANGLE), (OBJ_M, WIDE)):
        game.objects[obj]["sprite"] = sprite
    game.add_room("rm_sprites", [(OBJ_P, None), (OBJ_R, None), (OBJ_PROBE, None), (OBJ_M, None)])
    for entry, (x, y) in zip(game.rooms[-1]["instances"], [(100, 0), (200, 0), (0, 100), (300, 50)]):
        entry["x"], entry["y"] = x, y
    return game


def build_sprite_game(game, folder):
    manifest = {"version": 15, "header": {"project": game.project, "room_order": [0]},
                "code": game.code, "objects": game.objects, "rooms": game.rooms,
                "page_entries": [{"width": 8, "height": 8}, {"width": 16, "height": 8}],
                "sprites": SPRITES}
    return build_game(folder, manifest)


class SpritesTest(unittest.TestCase):
    def test_precise_masks_and_rectangles_answer_the_collision_built_ins(self):
        with temp_dir() as d:
            code, out, err, _ = run_game(build_sprite_game(sprite_game(), d), d)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        self.assertIn("Process Chunk: SPRT", out)
        lines = out.splitlines()
        start = lines.index("probe")
        expected = "\n".join(answer for _, answer in PROBE_QUESTIONS).split("\n")
        self.assertEqual(lines[start + 1:start + 1 + len(expected)], expected, out)
        # x: 300 - 2 * (12 - 4) .. 300 - 2 * (2 - 4); y: 50 + 1 .. 50 + 7.
        start = lines.index("box")
        self.assertEqual(lines[start + 1:start + 5], ["284", "304", "51", "57"], out)


if __name__ == "__main__":
    unittest.main()
