"""Runtime error reports of the real runner: the report names the event and object an error
happened in, or the code that ran outside any event; it is logged once, its text reaches standard
error whatever the dialog options (no dialog waits without a display), and the run ends with exit
code 1."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, run_test_runner, temp_dir  # noqa: E402
from test_compiled_objects import world_game  # noqa: E402
from test_scripts import FAIL, NO_LEAK_CHECK, game  # noqa: E402
from test_draw_sprites import build_draw_game  # noqa: E402
from test_transitions import OTHER, ROOM_END, ROOM_START, Game, run_game, say  # noqa: E402

STEP, COLLISION = 3, 4
# An argument of the wrong type: a runtime error in the code that runs it.
RAISE = '  callc abs "text"\n  popz.v\n'

BANNER = "#" * 92


def show_self(variable):
    """Assembly lines that print one of the instance's own variables."""
    return "  push.v self.%s\n  call.i show_debug_message 1\n  popz.v\n" % variable


class ErrorReportsTest(unittest.TestCase):
    def test_an_error_in_an_event_names_the_event_and_its_object(self):
        with temp_dir() as d:
            path = world_game(d, ["qxl_GlobalScript_deep_check"])
            code, out, err = run_test_runner(["-game", path, "-headless"], cwd=d, extra_env=NO_LEAK_CHECK)
        self.assertEqual(code, 1, out + err)
        self.assertIn(BANNER + "\nERROR in action number 1\nof Other Event: User Defined 0 for object obj_deep:\n"
                      "PerformEvent recursion depth failure - check for infinite loops, check objects for "
                      "parenting\n" + BANNER + "\n", err)
        self.assertEqual((out + err).count("ERROR!!! :: "), 1, out + err)

    def test_an_error_outside_events_is_its_message_and_the_running_code(self):
        cases = [("-headless", ["-headless"]), ("-noerrors", ["-noerrors"]), ("dialogs on", [])]
        for label, options in cases:
            with self.subTest(label), temp_dir() as d:
                path = game(d, FAIL)
                code, out, err = run_runner_env(["-game", path] + options, NO_LEAK_CHECK, cwd=d)
                self.assertEqual(code, 1, out + err)
                self.assertIn(BANNER + "\nabs argument 1 incorrect type (string) expecting a Number (VVGR)\nat main\n"
                              + BANNER + "\n", err)
                self.assertEqual((out + err).count("ERROR!!! :: "), 1, out + err)
                # Without a display no dialog is shown: its ruled form never appears.
                self.assertNotIn("_" * 43, out + err)

    def test_an_error_in_a_running_games_step_ends_the_process_at_once(self):
        # An error escaping an event ends the process where it happened: the rest of the event, the
        # room's end and its Room End event (which would raise again) do not run.
        game = Game("Errors")
        obj = game.add_object("obj_player", {
            (STEP, 0): say("step") + RAISE + say("after the error"),
            (OTHER, ROOM_END): say("room end") + RAISE,
        })
        game.add_room("rm_start", [(obj, None)])
        with temp_dir() as d:
            code, out, err, _ = run_game(game.build(d), d, ["-noerrors"])
        self.assertEqual(code, 1, out + err)
        # The Step event's display name is " Step Event" and its subtype.
        self.assertIn(BANNER + "\nERROR in action number 1\nof  Step Event0 for object obj_player:\n"
                      "abs argument 1 incorrect type (string) expecting a Number (VVGR)\nat obj_player_3_0\n", err)
        self.assertEqual(out.count("step\n"), 1, out)
        self.assertNotIn("after the error", out)
        self.assertNotIn("room end", out)
        self.assertEqual((out + err).count("ERROR!!! :: "), 1, out + err)
    def test_a_caught_error_of_a_place_query_leaves_the_instance_where_it_was(self):
        # The tried place has no box: the query raises, the event catches it, and the instance
        # keeps its own place and box, so the frames after it run as before.
        tried = ("  push.d -1\n  conv.d.v\n  push.d @caught\n  conv.d.v\n  call.i @@try_hook@@ 2\n  popz.v\n"
                 "  callc place_empty 9223372036854775807 nan\n  popz.v\n  call.i @@try_unhook@@ 0\n  popz.v\n"
                 "  b after\ncaught:\n  call.i @@try_unhook@@ 0\n  popz.v\n  call.i @@finish_catch@@ 0\n  popz.v\n"
                 "  popz.v\n" + say("caught") + "after:\n")
        game = Game("Errors")
        obj = game.add_object("obj_probe", {
            (OTHER, ROOM_START): tried + show_self("x") + show_self("bbox_left"),
            (STEP, 0): say("step") + "  callc game_end\n  popz.v\n"})
        game.objects[obj]["sprite"] = 0
        game.add_room("rm_start", [(obj, None)])
        game.rooms[-1]["instances"][0]["x"] = 60
        with temp_dir() as d:
            code, out, err, _ = run_game(build_draw_game(game, d), d, ["-noerrors"])
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        start = lines.index("caught")
        self.assertEqual(lines[start:start + 3], ["caught", "60", "60"])
        self.assertIn("step", lines[start + 3:])
        self.assertNotIn("ERROR!!! :: ", out + err)

    def test_an_error_in_a_frame_phase_outside_events_ends_through_the_report(self):
        # An instance the collision tree holds is moved to infinity: the collision phase finds
        # that it has no box while it files it again, in no event of any object.
        moved = ("  callc place_meeting 0 0 -3\n  popz.v\n" + say("moved")
                 + "  push.d inf\n  conv.d.v\n  pop.v.v self.x\n")
        game = Game("Errors")
        obj = game.add_object("obj_far", {(OTHER, ROOM_START): moved})
        game.objects[obj]["sprite"] = 0
        game.add_room("rm_start", [(obj, None)])
        with temp_dir() as d:
            code, out, err, _ = run_game(build_draw_game(game, d), d, ["-noerrors"])
        self.assertEqual(code, 1, out + err)
        self.assertIn("moved", out)
        self.assertIn("with invalid bound top", err)
        self.assertEqual((out + err).count("ERROR!!! :: "), 1, out + err)


    def test_a_position_that_is_not_finite_ends_the_game_through_the_report_once(self):
        # The Step event moves one of two overlapping instances of an object with a Collision event
        # to a place that is not finite; the collision pass, which runs outside any script, finds the
        # box invalid.
        cases = [("x infinite", "x", "inf"), ("x not a number", "x", "nan"), ("y minus infinite", "y", "-inf")]
        for label, field, value in cases:
            with self.subTest(label), temp_dir() as d:
                game = Game("Errors")
                obj = game.add_object("obj_far", {
                    (STEP, 0): "  push.v self.id\n  push.d 100001\n  set.d.v eq\n  bf done\n"
                               "  push.d %s\n  conv.d.v\n  pop.v.v self.%s\ndone:\n" % (value, field),
                    (COLLISION, 0): say("collision"),
                })
                game.objects[obj]["sprite"] = 0
                game.add_room("rm_far", [(obj, None), (obj, None)])
                game.rooms[0]["instances"][1]["x"] = 4
                game.extra = {
                    "textures": [{"pixels": {"fill": "0xFF0000FF"}, "width": 8, "height": 8, "format": "png"}],
                    "page_entries": [{"x": 0, "y": 0, "width": 8, "height": 8, "crop_width": 8, "crop_height": 8,
                                      "original_width": 8, "original_height": 8, "texture": 0}],
                    "sprites": [{"name": "spr_box", "width": 8, "height": 8, "frames": [0]}]}
                code, out, err, _ = run_game(game.build(d), d, ["-noerrors"])
                self.assertEqual(code, 1, out + err)
                self.assertNotIn("terminate called", out + err)
                self.assertIn("Attempting to set Instance id 100001 with Object Index 0 (obj_far) with invalid bound",
                              err)
                self.assertEqual((out + err).count("ERROR!!! :: "), 1, out + err)


if __name__ == "__main__":
    unittest.main()
