"""Built-in variables read and written by event code of builder-made games run by the real runner
offscreen: single-precision instance fields, rounding of score, the solid and alarm conversions, the
No More Lives event, the room list through instance_id and instance_id_get, keyboard_string's
length limit, and the errors of room_speed, argument and read-only variables."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_binary, runner_binary, temp_dir  # noqa: E402
from test_transitions import Game  # noqa: E402

OTHER, ROOM_START, NO_MORE_LIVES = 7, 4, 6
END = "  callc game_end\n  popz.v\n"


def store(variable, number):
    """variable = number (a double)."""
    return "  push.d %s\n  conv.d.v\n  pop.v.v %s\n" % (number, variable)


def show(expression_lines):
    """Prints the value the lines leave on the stack."""
    return expression_lines + "  call.i show_debug_message 1\n  popz.v\n"


def read(variable):
    return show("  push.v %s\n" % variable)


def read_indexed(variable, index):
    return show("  pushi.e %d\n  push.v %s[]\n" % (index, variable))


def call(name, *args):
    """name(args) printed."""
    return "  callp %s %s\n" % (name, " ".join(str(a) for a in args))


class BuiltinVariablesTest(unittest.TestCase):
    def run_room_start(self, lines, instances=1, events=None):
        """Runs a game whose first instance runs the lines in Room Start; returns (code, output)."""
        game = Game("BuiltinVariables")
        table = {(OTHER, ROOM_START): lines}
        table.update(events or {})
        obj = game.add_object("obj_a", table)
        quiet = game.add_object("obj_b", {})
        game.add_room("rm_start", [(obj, None)] + [(quiet, None)] * (instances - 1))
        with temp_dir() as d:
            code, out, err = run_binary(runner_binary(), ["-game", game.build(d)], cwd=d)
        self.assertNotIn("LeakSanitizer", err)
        return code, out + err

    def test_conversions_of_instance_and_global_variables(self):
        lines = (
            # x is stored as a 32-bit float.
            store("self.x", "0.1") + call("string_format", "self.x", "0", "15")
            # score rounds ties to even.
            + store("builtin.score", "2.5") + read("builtin.score")
            + store("builtin.score", "3.5") + read("builtin.score")
            # Any non-zero value makes the instance solid.
            + store("self.solid", "-1") + read("self.solid")
            # An alarm index outside 0 .. 11 addresses alarm 0.
            + "  push.d 5\n  conv.d.v\n  pushi.e 12\n  pop.v.v self.alarm[]\n" + read_indexed("self.alarm", 0)
            # timeline_running needs at least 1 after rounding.
            + store("self.timeline_running", "-1") + read("self.timeline_running")
            # path_scale reads 1 without a path state; a path setter makes one with scale 0.
            + read("self.path_scale") + store("self.path_speed", "2") + read("self.path_scale")
            # view_visible rounds (0.6 shows, 0.4 hides); index 9 addresses view 0.
            + store("builtin.view_visible", "0.6") + read_indexed("builtin.view_visible", 9)
            + store("builtin.view_visible", "0.4") + read_indexed("builtin.view_visible", 0)
            # room_speed keeps the value as given.
            + store("builtin.room_speed", "0.6") + read("builtin.room_speed")
            # Without a physics object the physics getters read undefined.
            + read("self.phy_speed_x")
            + END)
        code, out = self.run_room_start(lines)
        self.assertEqual(code, 0, out)
        self.assertIn("\n".join(["0.100000001490116", "2", "4", "1", "5", "0", "1", "0", "1", "0", "0.60", "undefined"]), out)

    def test_references_and_engine_globals(self):
        lines = (read("self.id") + read("self.object_index") + read("builtin.room")
                 # A layer id the room does not have takes the instance off its layer.
                 + store("self.layer", "12345") + read("self.layer")
                 + read("builtin.caption_score") + read("builtin.font_texture_page_size")
                 + read("builtin.lives") + read("builtin.health")
                 # transition_kind stays 0 whatever is assigned, with a console line.
                 + store("builtin.transition_kind", "3") + read("builtin.transition_kind") + END)
        code, out = self.run_room_start(lines)
        self.assertEqual(code, 0, out)
        self.assertIn("\n".join(["ref instance 100001", "ref object 0", "ref room 0", "ref layer -1", "Score: '",
                                  "1024", "-1", "100"]), out)
        self.assertIn("BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                      "SV_TransitionKind() .\n0\n", out)

    def test_lives_reaching_zero_raises_no_more_lives_once(self):
        lines = (store("builtin.lives", "0")  # from -1: nothing
                 + store("builtin.lives", "3") + store("builtin.lives", "0") + store("builtin.lives", "0")
                 + "  callc show_debug_message \"done\"\n  popz.v\n" + END)
        code, out = self.run_room_start(
            lines, events={(OTHER, NO_MORE_LIVES): "  callc show_debug_message \"no more lives\"\n  popz.v\n"})
        self.assertEqual(code, 0, out)
        self.assertEqual(out.count("no more lives"), 1, out)
        self.assertLess(out.index("no more lives"), out.index("done"))

    def test_instance_id_lists_the_active_instances_of_the_room(self):
        lines = (read("builtin.instance_count") + read_indexed("builtin.instance_id", 0)
                 + call("instance_id_get", "1") + call("instance_id_get", "2")
                 + call("instance_id_get", "-1") + read_indexed("builtin.instance_id", 2) + END)
        code, out = self.run_room_start(lines, instances=2)
        self.assertEqual(code, 0, out)
        self.assertIn("\n".join(["2", "100001", "100002", "-4", "-4", "-4"]), out)

    def test_keyboard_string_keeps_1024_characters(self):
        lines = ("  callc string_repeat \"a\" 2000\n  pop.v.v builtin.keyboard_string\n"
                 + show("  push.v builtin.keyboard_string\n  call.i string_length 1\n") + END)
        code, out = self.run_room_start(lines)
        self.assertEqual(code, 0, out)
        self.assertIn("1024", out.splitlines())

    def test_refused_assignments_and_reads_raise_their_messages(self):
        script = ("  pushi.e 2\n  push.v builtin.argument[]\n  popz.v\n")
        cases = [
            ("room_speed 0.4", store("builtin.room_speed", "0.4"),
             "Trying to set the room speed to a value <= 0."),
            ("read-only object_index", store("self.object_index", "1"),
             "unable to set built in variable object_index"),
            ("phy_speed_x without a physics world", store("self.phy_speed_x", "1"),
             "Can not set any physics properties as physics has not been in this room."),
            ("argument[2] of two", "  callc scr_two 1 2\n  popz.v\n",
             "illegal access of argument, argument is not provided to script"),
        ]
        for label, lines, message in cases:
            with self.subTest(label):
                game = Game("BuiltinVariables")
                game.add_code("scr_two", script)
                game.scripts.append("scr_two")
                obj = game.add_object("obj_a", {(OTHER, ROOM_START): lines + END})
                game.add_room("rm_start", [(obj, None)])
                with temp_dir() as d:
                    code, out, err = run_binary(runner_binary(), ["-game", game.build(d)], cwd=d)
                self.assertEqual(code, 1, out + err)
                self.assertIn(message, out + err)


if __name__ == "__main__":
    unittest.main()
