"""Saved games in a builder-made game run by the real runner offscreen: the game moves an instance,
changes a global and a camera, saves to a file and to a buffer, changes them again and loads; the load
runs at the start of the next step and brings the saved state back. Loads of a save with another
version, of a save cut short and of a save naming a room the game does not have change nothing."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_binary, runner_binary, temp_dir  # noqa: E402
from test_transitions import Game, count_up, say, when_equal  # noqa: E402

STEP = 3
BUFFER_FIXED, BUFFER_GROW, BUFFER_S32 = 0, 1, 6


def store(variable, value):
    return "  push.d %s\n  conv.d.v\n  pop.v.v %s\n" % (value, variable)


def call(function, *args):
    return "  callc %s %s\n  popz.v\n" % (function, " ".join(str(a) for a in args))


def keep(variable, function, *args):
    return "  callc %s %s\n  pop.v.v %s\n" % (function, " ".join(str(a) for a in args), variable)


def report(tag):
    """Prints the tag, then x, global.g, the camera's x and the number of obj_b instances."""
    return (say(tag) + "  callp real self.x\n  callp real global.g\n  callp camera_get_view_x global.cam\n"
            + "  callp instance_number 1\n")


def state_b():
    """The state after the save: moved on, another global value, the camera elsewhere, one more instance."""
    return (store("self.x", 99) + store("global.g", 7) + call("camera_set_view_pos", "global.cam", 33, 44)
            + "  callp instance_create_depth 0 0 0 1\n")


def cut(target, length):
    """global.<target> = a fixed buffer holding the first `length` bytes of the save in global.buf."""
    return (keep("global.%s" % target, "buffer_create", length, BUFFER_FIXED, 1)
            + call("buffer_copy", "global.buf", 0, length, "global.%s" % target, 0))


STEPS = {
    # Step 1: state A saved to a file and a buffer, then state B, then two loads of the file.
    1: (store("self.x", 10) + store("global.g", 5) + keep("global.cam", "camera_create")
        + call("camera_set_view_pos", "global.cam", 11, 22)
        + keep("global.buf", "buffer_create", 1024, BUFFER_GROW, 1)
        + call("game_save", '"slot.sav"')
        + call("game_save_buffer", "global.buf")
        + "  callp buffer_peek global.buf 0 %d\n" % BUFFER_S32
        + state_b() + say("loading")
        + call("game_load", '"slot.sav"') + call("game_load", '"slot.sav"')),
    # Step 2 (the file's steps counter was 1): state A is back. The buffer's position is still the end
    # of the save. State B again, then the buffer with its version word patched is loaded.
    2: (report("loaded") + keep("global.size", "buffer_tell", "global.buf") + state_b()
        + call("buffer_poke", "global.buf", 0, BUFFER_S32, 854) + call("game_load_buffer", "global.buf")),
    # Step 3: nothing changed. The version mended, a save cut early (in its cameras) is loaded.
    3: (report("bad version") + call("buffer_poke", "global.buf", 0, BUFFER_S32, 853)
        + cut("early", 1000) + call("game_load_buffer", "global.early")),
    # Step 4: nothing changed. A save cut in its last piece (the input state), after every room read.
    4: (report("cut early") + "  push.v global.size\n  push.d 4\n  sub.d.v\n  pop.v.v global.length\n"
        + cut("late", "global.length") + call("game_load_buffer", "global.late")),
    # Step 5: nothing changed. A save whose current room is one the game does not have.
    5: (report("cut late") + call("buffer_poke", "global.buf", 8, BUFFER_S32, 99)
        + call("game_load_buffer", "global.buf")),
    # Step 6: nothing changed; a missing file is reported and the game ends.
    6: report("no such room") + call("game_load", '"missing.sav"') + "  callc game_end\n  popz.v\n",
}


# A second run of the same game (same globals): it loads a save whose instance names an object the game
# does not have.
PATCHED_STEPS = {
    1: (store("self.x", 99) + store("global.g", 7) + keep("global.cam", "camera_create")
        + call("camera_set_view_pos", "global.cam", 33, 44) + call("game_load", '"patched.sav"')),
    2: report("unknown object") + "  callc game_end\n  popz.v\n",
}


def saving_game(steps=None):
    steps = STEPS if steps is None else steps
    game = Game("SavedGames")
    game.add_global(store("global.steps", 0) + store("global.g", 0) + store("global.cam", -1)
                    + store("global.buf", -1) + store("global.size", 0) + store("global.early", -1)
                    + store("global.late", -1) + store("global.length", 0))
    lines = count_up("steps")
    for n, body in steps.items():
        lines += when_equal("steps", n, "after%d" % n) + body + "after%d:\n" % n
    a = game.add_object("obj_a", {(STEP, 0): lines})
    game.add_object("obj_b", {})
    # Room 0 is never entered: the live room table has a hole before the running room.
    game.add_room("rm_unused", [])
    game.add_room("rm_start", [(a, None)])
    game.header["room_order"] = [1, 0]
    # Instances made at run time get ids above the room's.
    game.header["last_instance_id"] = 100001
    return game


def reports(out):
    """{tag: [x, g, camera x, obj_b count]} from the printed lines."""
    lines = out.splitlines()
    found = {}
    for tag in ("loaded", "bad version", "cut early", "cut late", "no such room", "unknown object"):
        if tag in lines:
            at = lines.index(tag)
            found[tag] = lines[at + 1:at + 5]
    return found


def run(folder, game, data_home):
    # The save area lies in the test's folder.
    return run_binary(runner_binary(), ["-game", game.build(folder)], cwd=folder,
                      extra_env={"XDG_DATA_HOME": data_home})


class SavedGamesTest(unittest.TestCase):
    def test_a_save_naming_an_object_the_game_does_not_have_changes_nothing(self):
        with temp_dir() as d:
            data_home = os.path.join(d, "data")
            code, out, err = run(d, saving_game(), data_home)
            self.assertEqual(code, 0, out + err)
            area = os.path.join(data_home, "SavedGames")
            with open(os.path.join(area, "slot.sav"), "rb") as f:
                save = bytearray(f.read())
            # The instance record (after the globals and the cameras, the last place its id is written)
            # starts with its id (the room's instance 100001), its flags and its object index (0, obj_a);
            # the index becomes one the game does not have.
            at = save.rfind(struct.pack("<i", 100001))
            self.assertGreater(at, 0)
            self.assertEqual(save[at + 8:at + 12], struct.pack("<i", 0))
            save[at + 8:at + 12] = struct.pack("<i", 50)
            with open(os.path.join(area, "patched.sav"), "wb") as f:
                f.write(save)
            code, out, err = run(d, saving_game(PATCHED_STEPS), data_home)
        text = out + err
        self.assertEqual(code, 0, text)
        self.assertNotIn("LeakSanitizer", err)
        self.assertIn("an object this game does not have", text)
        self.assertEqual(reports(out).get("unknown object"), ["99", "7", "33", "0"], text)

    def test_a_save_comes_back_and_failed_loads_change_nothing(self):
        with temp_dir() as d:
            data_home = os.path.join(d, "data")
            code, out, err = run(d, saving_game(), data_home)
            text = out + err
            saved = os.path.isfile(os.path.join(data_home, "SavedGames", "slot.sav"))
        self.assertEqual(code, 0, text)
        self.assertNotIn("LeakSanitizer", err)
        lines = out.splitlines()
        # The buffer form starts with the version word.
        self.assertIn("853", lines[:lines.index("loading")], text)
        # Ids made after the load continue from the saved counter: the instance made after the load
        # gets the id the one made after the save had.
        made_before = lines[lines.index("loading") - 1]
        made_after = lines[lines.index("loaded") + 5]
        self.assertEqual(made_after, made_before, text)
        self.assertEqual(text.count("WARNING: Load game being ignored due to load game already queued\n"), 1, text)
        found = reports(out)
        self.assertEqual(found.get("loaded"), ["10", "5", "11", "0"], text)
        for tag in ("bad version", "cut early", "cut late", "no such room"):
            self.assertEqual(found.get(tag), ["99", "7", "33", "1"], "%s\n%s" % (tag, text))
        self.assertIn("WARNING: Game load failed, ", text)
        self.assertIn("missing.sav not found\n", text)
        self.assertTrue(saved, text)


if __name__ == "__main__":
    unittest.main()
