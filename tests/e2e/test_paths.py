"""Paths built by script in a builder-made game run by the real runner offscreen: an instance set
on a closed 32 x 32 square (length 128) at speed 4 is back at its start after 128 / 4 = 32 steps,
when it gets End of Path and, with end action 0, stops at the end."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_binary, runner_binary, temp_dir  # noqa: E402
from test_transitions import Game, count_up  # noqa: E402

STEP, OTHER, ROOM_START, END_OF_PATH = (3, 0), 7, 4, 8


class PathsTest(unittest.TestCase):
    def test_closed_path_comes_back_and_ends(self):
        square = "".join("  callc path_add_point global.p %d %d 100\n  popz.v\n" % corner
                         for corner in [(100, 100), (132, 100), (132, 132), (100, 132)])
        start = ("  callc path_add\n  pop.v.v global.p\n"
                 "  push.d 0\n  conv.d.v\n  pop.v.v global.n\n" + square
                 + "  callp path_get_length global.p\n"
                 # path_start(path, speed 4, end action 0, absolute)
                 + "  callc path_start global.p 4 0 b:1\n  popz.v\n"
)
        end = "".join("  push.v %s\n  print\n" % v for v in
                      ["global.n", "self.x", "self.y", "self.path_position"])
        end += "  callc game_end\n  popz.v\n"
        game = Game("Paths")
        obj = game.add_object("obj_walker", {(OTHER, ROOM_START): start, STEP: count_up("n"),
                                             (OTHER, END_OF_PATH): end})
        game.add_room("rm_start", [(obj, None)])
        with temp_dir() as d:
            code, out, err = run_binary(runner_binary(), ["-game", game.build(d)], cwd=d)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        lines = out.splitlines()
        self.assertIn("128", lines)  # the square's length
        end = lines.index("###game_end###0")
        # 32 steps, back at the first point, at the end of the path.
        self.assertEqual(lines[end - 4:end], ["32", "100", "100", "1"], out)


if __name__ == "__main__":
    unittest.main()
