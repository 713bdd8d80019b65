"""The follow rules of a view's camera in builder-made games run by the real runner offscreen: the
room's view 0 follows an object, and after the first frame's draw (where the view cameras update)
the Step of the second frame reads where the camera looks. A border of half the view or more
centres the view on the target; speed 0 does not move it; a negative speed jumps to the border; a
view wider than the room ends at a negative place; an object target follows the first live instance
of its descendants (the first child instance is destroyed in its creation code)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_binary, runner_binary, temp_dir  # noqa: E402
from test_transitions import CREATE, Game, count_up, say, when_equal  # noqa: E402

STEP = (3, 0)

SHOW_VIEW = ("  callc view_get_camera 0\n  pop.v.v global.c\n"
             + "".join("  callc %s global.c\n  pop.v.v global.v\n  callc show_debug_message global.v\n"
                       "  popz.v\n" % getter for getter in ("camera_get_view_x", "camera_get_view_y")))


def follow_game(case):
    """A room of the case's size whose view 0 (its size, border and speed) follows obj_parent; the
    target instances are obj_child's, at the case's places (None: destroyed at creation)."""
    game = Game("CameraFollow")
    parent = game.add_object("obj_parent", {})
    child = game.add_object("obj_child", {})
    game.objects[child]["parent"] = parent
    probe = game.add_object("obj_probe", {
        (CREATE, 0): "  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n",
        STEP: count_up("frames") + when_equal("frames", 2, "done") + say("view") + SHOW_VIEW
        + "  callc game_end\n  popz.v\ndone:\n"})
    instances = [(probe, None)]
    for place in case["targets"]:
        instances.append((child, "  callc instance_destroy\n  popz.v\n" if place is None else None))
    game.add_room("rm", instances)
    room = game.rooms[0]
    for entry, place in zip(room["instances"][1:], case["targets"]):
        if place is not None:
            entry["x"], entry["y"] = place
    room["width"], room["height"] = case["room"]
    width, height = case["view"]
    room["views_enabled"] = True
    room["views"] = [{"visible": True, "width": width, "height": height, "port_width": 64,
                      "port_height": 64, "border_h": case["border"], "border_v": case["border"],
                      "speed_h": case["speed"], "speed_v": case["speed"], "follow": parent}]
    return game


class CameraFollowTest(unittest.TestCase):
    def test_a_view_camera_follows_its_target_by_border_speed_and_room(self):
        cases = [
            ("a border of half the view or more centres", {"room": (1000, 1000), "view": (100, 80),
             "border": 50, "speed": -1, "targets": [(300, 200)]}, (250, 160)),
            ("speed 0 does not move", {"room": (1000, 1000), "view": (100, 80), "border": 50,
             "speed": 0, "targets": [(300, 200)]}, (0, 0)),
            ("a negative speed jumps to the border", {"room": (1000, 1000), "view": (100, 80),
             "border": 10, "speed": -1, "targets": [(500, 400)]}, (410, 330)),
            ("a view wider than the room ends at a negative place", {"room": (80, 60), "view": (100, 80),
             "border": 50, "speed": -1, "targets": [(40, 30)]}, (-20, -20)),
            ("an object target follows its first live descendant", {"room": (1000, 1000),
             "view": (100, 100), "border": 50, "speed": -1, "targets": [None, (400, 300)]}, (350, 250)),
        ]
        for label, case, expected in cases:
            with self.subTest(label), temp_dir() as d:
                code, out, err = run_binary(runner_binary(), ["-game", follow_game(case).build(d), "-noaudio"],
                                            cwd=d)
                self.assertEqual(code, 0, out + err)
                lines = out.splitlines()
                self.assertIn("view", lines, out)
                start = lines.index("view") + 1
                self.assertEqual(lines[start:start + 2], [str(expected[0]), str(expected[1])], out)


if __name__ == "__main__":
    unittest.main()
