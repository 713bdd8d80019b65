"""Skeleton sprites drawn in a builder-made game run by the real runner offscreen: the game file holds a
skeleton sprite record (its JSON, atlas and page sizes, its page drawn from a texture page entry). An
instance showing it is drawn by the room: its mesh, a triangle textured red on its left half and blue
on its right, is checked pixel by pixel against the triangle rasterised here, once as it stands and once
turned by image_angle 90. The bounds built-ins answer from the skeleton's two bounding boxes, and the
slot search lists the slots under a point topmost first."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import temp_dir  # noqa: E402
from test_instance_builtins import call, show  # noqa: E402
from test_transitions import CREATE, Game, run_game, say  # noqa: E402

DRAW, DRAW_GUI = 8, 64
SIZE = 100
PLACES = [(40, 40, 0), (40, 140, 90)]  # x, y, image_angle of the two instances (room 100 x 200)

ATLAS = "page.png\nsize: 16, 16\nquad\n  bounds: 0, 0, 16, 16\n"
# Local y points up; drawn y-down about the instance: the mesh's corners A (-20, 20), B (20, 20) and
# C (-20, -20) land at (x - 20, y - 20), (x + 20, y - 20) and (x - 20, y + 20) with uvs (0, 0), (1, 0)
# and (0, 1). "a" covers the mesh's top-left quarter, "b" the quarter right of it and below.
SKELETON = {
    "bones": [{"name": "root"}],
    "slots": [{"name": "body", "bone": "root", "attachment": "tri"},
              {"name": "hit_a", "bone": "root", "attachment": "a"},
              {"name": "hit_b", "bone": "root", "attachment": "b"}],
    "skins": [{"name": "default", "attachments": {
        "body": {"tri": {"type": "mesh", "path": "quad", "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2],
                         "vertices": [-20, 20, 20, 20, -20, -20], "hull": 3}},
        "hit_a": {"a": {"type": "boundingbox", "vertexCount": 4, "vertices": [-20, 0, 0, 0, 0, 20, -20, 20]}},
        "hit_b": {"b": {"type": "boundingbox", "vertexCount": 4,
                        "vertices": [0, -20, 20, -20, 20, 0, 0, 0]}}}}],
    "animations": {"idle": {}},
}

RED, BLUE = "ff0000ff", "0000ffff"


def page_pixels():
    """16 x 16, red where u < 0.5, blue elsewhere (RGBA bytes as hex)."""
    return "".join((RED if x < 8 else BLUE) for _ in range(16) for x in range(16))


def expected_colour(px, py, cx, cy, angle):
    """The picture at pixel (px, py) for the instance at (cx, cy): 'red', 'blue' or 'none', or None
    near an edge or the colour seam, where rasterisation and filtering may go either way."""
    x, y = px + 0.5, py + 0.5
    if angle == 90:
        # Undo the turn (y down: a point (dx, dy) turned by 90 went to (dy, -dx)).
        dx, dy = x - cx, y - cy
        x, y = cx - dy, cy + dx
    u, v = (x - (cx - 20)) / 40, (y - (cy - 20)) / 40
    margin = 2 / 40
    inside = u > margin and v > margin and u + v < 1 - margin * 1.5
    outside = u < -margin or v < -margin or u + v > 1 + margin * 1.5
    if not inside and not outside:
        return None
    if outside:
        return "none"
    if abs(u - 0.5) < margin:
        return None
    return "red" if u < 0.5 else "blue"


def samples():
    points = []
    for cx, cy, angle in PLACES:
        for py in range(cy - 24, cy + 24, 3):
            for px in range(cx - 24, cx + 24, 3):
                want = expected_colour(px, py, cx, cy, angle)
                if want is not None:
                    points.append((px, py, want))
    return points


def show_json(function, *args):
    """Prints the built-in's result as JSON."""
    return ("  callc %s %s\n  pop.v.v global.result\n  callp json_stringify global.result\n"
            % (function, " ".join(str(a) for a in args)))


def skeleton_game():
    g = Game("SkeletonDrawing")
    points = samples()
    # The first instance reads the window picture in its Draw GUI event, then asks its rig.
    end = (say("pixels") + "".join(show("draw_getpixel_ext", px, py) for px, py, _ in points)
           + say("bounds") + show("skeleton_get_num_bounds") + show_json("skeleton_get_bounds", 5)
           + show_json("skeleton_get_bounds", 0) + show_json("skeleton_get_minmax")
           + "  callc ds_list_create\n  pop.v.v global.slots\n"
           + call("skeleton_find_slot", 30, 30, "global.slots")
           + say("slots") + show("ds_list_size", "global.slots")
           + show("ds_list_find_value", "global.slots", 0) + show("ds_list_find_value", "global.slots", 1)
           + call("skeleton_find_slot", 45, 25, "global.slots") + show("ds_list_size", "global.slots")
           + call("game_end"))
    reader = g.add_object("obj_reader", {(DRAW, DRAW_GUI): end})
    other = g.add_object("obj_other", {(CREATE, 0): "  push.d 90\n  conv.d.v\n  pop.v.v self.image_angle\n"})
    for obj in (reader, other):
        g.objects[obj]["sprite"] = 0
    g.add_room("rm", [(reader, None), (other, None)])
    g.rooms[-1].update({"width": SIZE, "height": 2 * SIZE})
    for entry, (x, y, _) in zip(g.rooms[-1]["instances"], PLACES):
        entry["x"], entry["y"] = x, y
    g.header.update({"window_width": SIZE, "window_height": 2 * SIZE})
    g.extra.update({
        "textures": [{"pixels": page_pixels(), "width": 16, "height": 16, "format": "raw"}],
        "page_entries": [{"x": 0, "y": 0, "width": 16, "height": 16, "crop_width": 16, "crop_height": 16,
                          "original_width": 16, "original_height": 16, "texture": 0}],
        "sprites": [{"name": "spr_skeleton", "width": 40, "height": 40, "origin": [20, 20],
                     "bbox": {"left": 0, "top": 0, "right": 39, "bottom": 39}, "frames": [0],
                     "extended": {"version": 1, "kind": 2, "speed": 30,
                                  "skeleton": {"version": 2, "json": SKELETON, "atlas": ATLAS,
                                               "pages": [[16, 16]]}}}],
    })
    return g, points


def colour_name(value, background):
    red, green, blue = value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF
    if value == background:
        return "none"
    if red > 200 and green < 50 and blue < 50:
        return "red"
    if blue > 200 and green < 50 and red < 50:
        return "blue"
    return "other %08x" % value


class SkeletonDrawingTest(unittest.TestCase):
    def test_a_skeleton_sprite_is_drawn_by_the_room_and_answers_the_bounds_builtins(self):
        game, points = skeleton_game()
        with temp_dir() as d:
            code, out, err, _ = run_game(game.build(d), d)
        everything = out + err
        self.assertEqual(code, 0, everything)
        self.assertNotIn("LeakSanitizer", err)
        lines = out.splitlines()
        start = lines.index("pixels")
        values = [int(float(v)) for v in lines[start + 1:start + 1 + len(points)]]
        # The picture's background is what the points outside both meshes read; at least some
        # of them are there.
        outside = [v for v, (_, _, want) in zip(values, points) if want == "none"]
        self.assertGreater(len(outside), 20)
        background = max(set(outside), key=outside.count)
        got = [colour_name(v, background) for v in values]
        wrong = [(px, py, want, seen) for (px, py, want), seen in zip(points, got) if want != seen]
        self.assertEqual(wrong, [], "%d of %d points differ" % (len(wrong), len(points)))
        self.assertGreater(sum(1 for _, _, w in points if w == "red"), 20)
        self.assertGreater(sum(1 for _, _, w in points if w == "blue"), 20)

        bounds = lines.index("bounds")
        self.assertEqual(lines[bounds + 1], "2", everything)
        self.assertEqual(json.loads(lines[bounds + 2]), [0, ""], everything)
        first = json.loads(lines[bounds + 3])
        self.assertEqual(first[:2], [4, "a"], everything)
        self.assertEqual(first[2:], [20, 40, 40, 40, 40, 20, 20, 20], everything)
        self.assertEqual(json.loads(lines[bounds + 4]), [20, 20, 60, 60], everything)
        slots = lines.index("slots")
        # (30, 30) lies in the mesh and in "a": the topmost first.
        self.assertEqual(lines[slots + 1:slots + 5], ["2", "hit_a", "body", "1"], everything)


if __name__ == "__main__":
    unittest.main()
