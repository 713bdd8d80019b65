"""Objects of builder-made game files with the real runner."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, dump_game, run_runner, temp_dir  # noqa: E402

CODE = [{"name": "ev_step"}, {"name": "ev_collide"}]


class ObjectsTest(unittest.TestCase):
    def test_objects_load_and_list(self):
        objects = [
            {"name": "obj_a", "sprite": "5", "depth": -3, "physics": {"use": True, "points": [[1, 2]]},
             "events": [{"type": 3, "number": 0, "code": "ev_step"}, {"type": 4, "number": 2, "code": 1}]},
            None,
            {"name": "obj_b", "parent": 0, "solid": True},
        ]
        with temp_dir() as d:
            game = build_game(d, {"version": 15, "code": CODE, "objects": objects})
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertIn("Process Chunk: OBJT", out)
            self.assertIn("Collision Event time(microsecs)=", out)
            self.assertIn("Entering main loop.", out)
            # obj_a uses physics, so the pairs are kept: obj_a and its child
            # obj_b own the collision event with obj_b, which pairs obj_b
            # with obj_a and with itself.
            self.assertRegex(out, re.compile(
                r"^CreateColPairs took [0-9.]+s [0-9]+ usecs for 4 object types obj_col_numb=0 physobjcount=2 "
                r"resizes 0 final size 2$", re.M))
            self.assertLess(out.index("CreateColPairs took"), out.index("Done ObjectLists\n"))
            listed = [c for c in dump_game(game)["chunks"] if c["tag"] == "OBJT"][0]["content"]["objects"]
            self.assertEqual([o and o["name"] for o in listed], ["obj_a", None, "obj_b"])
            self.assertEqual(listed[0]["events"], [{"type": 3, "number": 0, "code": 0},
                                                   {"type": 4, "number": 2, "code": 1}])
            self.assertEqual(listed[0]["physics"]["points"], [[1.0, 2.0]])
            self.assertEqual((listed[2]["parent"], listed[2]["solid"]), (0, True))

    def test_refused_parents_end_with_exit_code_1(self):
        cases = [
            ([{"name": "obj_a", "parent": "3"}], "Game data: object 0 (obj_a) has parent 3, which names no object"),
            ([{"name": "obj_a", "parent": 1}, {"name": "obj_b", "parent": 0}],
             "Game data: the parents of object 0 (obj_a) form a cycle"),
        ]
        for objects, message in cases:
            with self.subTest(message=message), temp_dir() as d:
                game = build_game(d, {"version": 15, "code": CODE, "objects": objects})
                code, out, err = run_runner(["-game", game, "-headless"], cwd=d, timeout=30)
                self.assertEqual(code, 1, out + err)
                self.assertIn(message, out + err)
                self.assertIn("Failed to load the game", out + err)
                self.assertNotIn("Entering main loop.", out)


if __name__ == "__main__":
    unittest.main()
