"""The motion built-ins in a builder-made game run by the test-module runner offscreen: an instance
created at x = -1 in a 640-wide room wraps to 639, then slides down along a tall solid wall that it
meets at 45 degrees, listing the wall once, and a move of 0.000001 meets nothing and stays."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import TEST_MODULE_CODE, build_game, run_test_runner, temp_dir  # noqa: E402


class MotionTest(unittest.TestCase):
    def test_wrap_then_slide_along_a_wall(self):
        with temp_dir() as d:
            game = build_game(d, {
                "version": 15, "header": {"project": "Motion", "room_order": [0]}, "code": TEST_MODULE_CODE,
                "globals": ["qxl_GlobalScript_collision_init"],
                "objects": [{"name": "obj_wall", "sprite": "0", "solid": True},
                            {"name": "obj_mover", "sprite": "0",
                             "events": [{"type": 0, "number": 0, "code": "qxl_Object_obj_mover_Create_0"}]}],
                # The wall (16 x 320 at x = 100) is made before the mover.
                "rooms": [{"name": "rm_start", "width": 640, "instances": [
                    {"object": 0, "id": 100001, "x": 100, "y": 0, "scale_y": 20},
                    {"object": 1, "id": 100002, "x": -1, "y": 200}],
                    "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                                "instances": [100001, 100002]}]}]})
            code, out, err = run_test_runner(["-game", game], cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        self.assertIn("wrapped to 639", lines)
        slide = [line for line in lines if line.startswith("slide met ")]
        self.assertEqual(len(slide), 1, out)
        # Three free steps of (10, 10) to x = 80, then seven slides straight down by one step
        # (141.42 / 10) each; the wall is listed once.
        count, place = slide[0][len("slide met "):].split(" at ")
        x, y = (float(v) for v in place.split(","))
        self.assertEqual(count, "1")
        self.assertAlmostEqual(x, 80.0, places=3)
        self.assertAlmostEqual(y, 80.0 + 7 * 14.142136, places=2)
        # A tiny move meets nothing and stays.
        self.assertIn("tiny met 0 at " + place, lines)


if __name__ == "__main__":
    unittest.main()
