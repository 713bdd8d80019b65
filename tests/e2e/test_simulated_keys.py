"""Keys a script presses with keyboard_key_press in the real runner offscreen: a key pressed in a
Create event, before the first step, is still held at the later steps (the window's start-up focus
changes clear nothing a script set), as one pressed in a Step event is."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import temp_dir  # noqa: E402
from test_transitions import Game, count_up, run_game, say, when_equal  # noqa: E402

SPACE = 32


class SimulatedKeysTest(unittest.TestCase):
    def test_a_key_pressed_before_the_first_step_stays_held(self):
        # (event that presses, the step that reads it)
        for event in ((0, 0), (3, 0)):
            with self.subTest(event="Create" if event == (0, 0) else "Step"), temp_dir() as d:
                g = Game("SimulatedKeys")
                press = "  callc keyboard_key_press %d\n  popz.v\n" % SPACE
                step = (count_up("frames") + when_equal("frames", 3, "later")
                        + "  callc keyboard_check %d\n  call.i show_debug_message 1\n  popz.v\n" % SPACE
                        + say("checked") + "  callc keyboard_key_release %d\n  popz.v\n" % SPACE
                        + "  callc game_end\n  popz.v\nlater:\n")
                if event == (3, 0):
                    step = when_equal("frames", 0, "pressed") + press + "pressed:\n" + step
                events = {(3, 0): step}
                if event == (0, 0):
                    events[(0, 0)] = press
                obj = g.add_object("obj_keys", events)
                g.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
                g.add_room("rm", [(obj, None)])
                code, out, err, _ = run_game(g.build(d), d)
                self.assertEqual(code, 0, out + err)
                lines = out.splitlines()
                self.assertIn("checked", lines, out + err)
                self.assertEqual(lines[lines.index("checked") - 1], "1", out)


if __name__ == "__main__":
    unittest.main()
