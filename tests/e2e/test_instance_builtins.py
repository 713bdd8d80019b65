"""The instance built-ins in a builder-made game run by the real runner offscreen: counting a parent's
instances with its children's, the region deactivation that spares its caller, finding, destroying
with and without the Destroy event, creating on a layer that does not exist, and the error of
creating an instance of an object that does not exist."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_scripts import NO_LEAK_CHECK  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, run_game, say  # noqa: E402

CREATE, DESTROY, CLEAN_UP, PRE_CREATE = 0, 1, 12, 14
PARENT, CHILD, CONTROL = 0, 1, 2
# The room's instances get ids from 100001 in this order: the parent's, two
# children's, the controller's.
FIRST_CHILD, SECOND_CHILD = 100002, 100003


def call(function, *args):
    return "  callc %s %s\n  popz.v\n" % (function, " ".join(str(a) for a in args))


def show(function, *args):
    return "  callp %s %s\n" % (function, " ".join(str(a) for a in args))


def builtins_game(control_lines):
    """A parent at (10, 10), its children at (100, 100) and (150, 50), and a controller at (50, 50)
    whose Room Start runs the lines; the children say their Destroy and Clean Up events."""
    game = Game("InstanceBuiltins")
    parent = game.add_object("obj_parent", {})
    child = game.add_object("obj_child", {(DESTROY, 0): say("destroy child"), (CLEAN_UP, 0): say("clean up child")})
    game.objects[child]["parent"] = parent
    control = game.add_object("obj_control", {(OTHER, ROOM_START): control_lines})
    game.add_room("rm_start", [(parent, None), (child, None), (child, None), (control, None)])
    # Created instances take ids after the room's, as in a game the builder made.
    game.header["last_instance_id"] = game.next_id - 1
    for entry, (x, y) in zip(game.rooms[-1]["instances"], [(10, 10), (100, 100), (150, 50), (50, 50)]):
        entry["x"], entry["y"] = x, y
    return game


class InstanceBuiltinsTest(unittest.TestCase):
    def test_counting_region_deactivation_finding_and_destroying(self):
        lines = (say("count") + show("instance_number", "i:%d" % PARENT) + show("instance_number", "i:%d" % CHILD)
                 # Every instance whose point lies in the square or on its edge but the caller.
                 + call("instance_deactivate_region", 0, 0, 100, 100, "b:1", "b:1")
                 + say("region") + show("instance_number", "i:%d" % PARENT)
                 + show("instance_number", "i:%d" % CONTROL) + show("instance_exists", "i:%d" % FIRST_CHILD)
                 + call("instance_activate_all")
                 + say("find") + show("instance_find", "i:%d" % CHILD, -1) + show("instance_find", "i:%d" % CHILD, 2)
                 + say("destroy") + call("instance_destroy", "i:%d" % FIRST_CHILD)
                 + call("instance_destroy", "i:%d" % SECOND_CHILD, "b:0") + show("instance_number", "i:%d" % CHILD)
                 + say("layer") + show("instance_create_layer", 0, 0, "i:99", "i:%d" % PARENT)
                 + show("instance_number", "i:%d" % PARENT)
                 + call("game_end"))
        with temp_dir() as d:
            code, out, err, _ = run_game(builtins_game(lines).build(d), d)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        start = out.index("count\n")
        self.assertEqual(out[start:].splitlines()[:17], [
            "count", "3", "2",
            "region", "1", "1", "0",
            "find", "-4", "-4",
            "destroy", "destroy child", "clean up child", "clean up child", "0",
            "layer", "Specified layer does not exist"])
        self.assertEqual(out[start:].splitlines()[17:19], ["ref instance -4", "1"])

    def test_create_sees_the_initial_variables_and_pre_create_does_not(self):
        # Whether self has hp: the Pre-Create and Create events of the object created.
        has_hp = ('  push.s "hp"\n  conv.s.v\n  call.i @@This@@ 0\n  call.i variable_instance_exists 2\n'
                  '  print\n')
        game = builtins_game("")
        made = game.add_object("obj_made", {(PRE_CREATE, 0): say("pre-create") + has_hp,
                                            (CREATE, 0): say("create") + has_hp + "  push.v self.hp\n  print\n"})
        # The controller makes a struct {hp: 5} and an instance of obj_made with it.
        game.code.append({"asm": ".script make locals=1\n  call.i @@NewObject@@ 0\n  pop.v.v local.s\n"
                                 "  push.d 5\n  pushl.v local.s\n  pop.v.d -9.hp\n"
                                 + show("instance_create_depth", 0, 0, 0, "i:%d" % made, "local.s")
                                 + say("made") + call("game_end") + "  exit.e\n"})
        control = game.objects[CONTROL]["events"][0]
        control["code"] = "make"
        with temp_dir() as d:
            code, out, err, _ = run_game(game.build(d), d)
        self.assertEqual(code, 0, out + err)
        start = out.index("pre-create\n")
        self.assertEqual(out[start:].splitlines()[:7], ["pre-create", "0", "create", "1", "5", "ref instance 100005",
                                                        "made"])

    def test_creating_an_instance_of_no_object_is_an_error(self):
        with temp_dir() as d:
            path = builtins_game(show("instance_create_depth", 0, 0, 0, "i:7")).build(d)
            code, out, err = run_runner_env(["-game", path, "-headless"], NO_LEAK_CHECK, cwd=d)
        self.assertEqual(code, 1, out + err)
        self.assertIn("Creating instance for non-existing object: 7", err)


if __name__ == "__main__":
    unittest.main()
