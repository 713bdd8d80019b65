"""Rollback sessions in builder-made games run by the real runner offscreen: a two-player sync test
made by an unmanaged controller runs its frames through the rollback frame callback (the start event,
the managed player objects, every frame simulated twice), is left, reset and the runner's own frames
go on to the end of the game."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import temp_dir  # noqa: E402
from test_transitions import Game, count_up, run_game, say, when_equal  # noqa: E402

CREATE, STEP, OTHER = 0, 3, 7
ROLLBACK_START, ROLLBACK_EVENT = 77, 78


def call(name, *args):
    return "  callc %s %s\n  popz.v\n" % (name, " ".join(str(a) for a in args))


class RollbackTest(unittest.TestCase):
    def test_sync_test_game_runs_is_left_and_reset(self):
        game = Game("Rollback")
        game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.steps\n")
        player = game.add_object("obj_player", {
            (CREATE, 0): say("player made"),
            (OTHER, ROLLBACK_START): say("player start event"),
        })
        game.objects[player]["managed"] = True
        control = game.add_object("obj_control", {
            (CREATE, 0): call("rollback_define_player", player) + call("rollback_create_game", 2),
            (OTHER, ROLLBACK_START): say("control start event"),
            # Every step the game runs: once in the first simulated frame,
            # twice in each later one, once a frame after the reset. The
            # game is left in the first simulation of a frame.
            (STEP, 0): count_up("steps") + when_equal("steps", 8, "leave") + call("rollback_leave_game")
            + "leave:\n" + when_equal("steps", 20, "end") + call("game_end", 0) + "end:\n",
        })
        game.add_room("rm", [(control, None)])
        with temp_dir() as d:
            code, out, err, debug = run_game(game.build(d), d)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("does not match", err)
        text = "\n".join(debug)
        for line in ("Warning: Function rollback_create_game is called from an unmanaged instance.",
                     "Starting in local synctest mode, all events will fire twice.",
                     "Game is running! You are player 0.",
                     "Creating 2 player objects in room.",
                     "Creating player object for player 0.",
                     "Creating player object for player 1.",
                     "Resetting the game state"):
            self.assertIn(line, text, out + text)
        self.assertLess(text.index("Game is running!"), text.index("Creating 2 player objects"))
        self.assertLess(text.index("Creating 2 player objects"), text.index("Resetting the game state"))
        # The start event reaches the controller once, before the players exist.
        self.assertEqual(out.count("control start event"), 1, out)
        self.assertEqual(out.count("player start event"), 0, out)
        self.assertEqual(out.count("player made"), 2, out)
        self.assertEqual(out.count("###game_end###0"), 1, out)


if __name__ == "__main__":
    unittest.main()
