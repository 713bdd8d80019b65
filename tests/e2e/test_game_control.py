"""game_change run by the real runner offscreen: a new runner that cannot start its game is reported
and the game goes on; a new runner that shows its first frame takes the game over and this one ends
with exit code 0."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import temp_dir  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, count_up, printed, run_game, say, when_equal  # noqa: E402

STEP = 3


def change(parameters):
    return '  callc game_change "" "%s"\n  popz.v\n' % parameters


class GameChangeTest(unittest.TestCase):
    def test_a_runner_that_cannot_start_its_game_is_reported_and_the_game_goes_on(self):
        game = Game()
        a = game.add_object("obj_a", {(OTHER, ROOM_START): say("before change") + change("-game missing.win")
                                      + say("after change") + "  callc game_end\n  popz.v\n"})
        game.add_room("rm_start", [(a, None)])
        with temp_dir() as d:
            started = time.monotonic()
            code, out, err, _ = run_game(game.build(d), d)
            took = time.monotonic() - started
        self.assertEqual(code, 0, out + err)
        self.assertEqual(printed(out, {"before change", "after change"}), ["before change", "after change"])
        self.assertIn("game_change() failed: the new runner ended with exit code 1 before it started", out + err)
        # Well within the wait for a new runner's first frame: its end is noticed at once.
        self.assertLess(took, 25, out + err)

    def test_a_runner_that_shows_its_first_frame_takes_the_game_over(self):
        first = Game()
        a = first.add_object("obj_a", {(OTHER, ROOM_START): change("-game second.win") + say("after change")
                                       + "  callc game_end\n  popz.v\n"})
        first.add_room("rm_start", [(a, None)])
        second = Game()
        second.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.steps\n")
        # The second step comes after the first frame was shown.
        b = second.add_object("obj_b", {
            (OTHER, ROOM_START): say("second game"),
            (STEP, 0): count_up("steps") + when_equal("steps", 2, "done") + say("second game shown")
            + "  callc game_end 5\n  popz.v\ndone:\n"})
        second.add_room("rm_second", [(b, None)])
        with temp_dir() as d:
            second.build(d, "second.win")
            code, out, err, _ = run_game(first.build(d), d)
        # The first runner ends with 0 once the second has shown a frame; the second keeps the output
        # pipes open until it ends.
        self.assertEqual(code, 0, out + err)
        self.assertEqual(printed(out, {"after change", "second game", "second game shown"}),
                         ["second game", "second game shown"])


if __name__ == "__main__":
    unittest.main()
