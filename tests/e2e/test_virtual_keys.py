"""On-screen virtual keys in a builder-made game run by the real runner offscreen: a key added and
shown by virtual_key_add and virtual_key_show is drawn as a white rectangle over the finished frame
(a screen shot of a later frame holds it), a hidden one is not, and bad handles raise."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_surfaces import read_png  # noqa: E402
from test_transitions import Game, count_up, say, when_equal  # noqa: E402

STEP = 3


def saved(folder, name):
    for root, _, files in os.walk(os.path.join(folder, "data")):
        if name in files:
            return read_png(os.path.join(root, name))
    return None


class VirtualKeysTest(unittest.TestCase):
    def test_a_shown_key_is_drawn_over_the_frame_and_a_hidden_one_is_not(self):
        g = Game("VirtualKeys")
        g.header = {"window_width": 64, "window_height": 48}
        creation = ("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n"
                    "  callc virtual_key_add 10 20 30 15 65\n  pop.v.v global.shown\n"
                    "  push.v global.shown\n  print\n"
                    "  callp virtual_key_add 0 0 8 8 66\n"
                    "  callc virtual_key_add 40 0 8 8 67\n  pop.v.v global.hidden\n"
                    "  callc virtual_key_show global.shown\n  popz.v\n"
                    "  callc virtual_key_show global.hidden\n  popz.v\n"
                    "  callc virtual_key_hide global.hidden\n  popz.v\n")
        step = (count_up("frames")
                + when_equal("frames", 4, "no_shot") + '  callc screen_save "keys.png"\n  popz.v\nno_shot:\n'
                + when_equal("frames", 5, "go_on") + say("bad handle")
                + "  callc virtual_key_show 129\n  popz.v\n" + "go_on:\n")
        obj = g.add_object("obj_keys", {(STEP, 0): step})
        g.add_room("rm", [(obj, None)], creation=creation)
        with temp_dir() as d:
            code, out, err = run_runner_env(["-game", g.build(d)], {"XDG_DATA_HOME": os.path.join(d, "data")},
                                            cwd=d)
            shot = saved(d, "keys.png")
        self.assertIn("Illegal virtual key handle", out + err)
        self.assertNotEqual(code, 0, out + err)
        self.assertEqual(out.splitlines()[out.splitlines().index("1"):][:2], ["1", "2"], out)
        self.assertIsNotNone(shot, out + err)
        width, height, rows = shot
        self.assertEqual((width, height), (64, 48))
        white = (255, 255, 255, 255)
        # Inside the shown key (x 10..39, y 20..34), and outside it.
        for x, y in ((11, 21), (38, 33), (25, 27)):
            self.assertEqual(rows[y][x][:3], white[:3], (x, y))
        for x, y in ((5, 30), (45, 27), (25, 40), (44, 4), (3, 3)):
            self.assertNotEqual(rows[y][x][:3], white[:3], (x, y))


if __name__ == "__main__":
    unittest.main()
