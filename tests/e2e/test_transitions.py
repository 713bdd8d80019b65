"""Room and game transitions in builder-made games run by the real runner offscreen: the end of the
game with an exit code, the restart within one frame, room changes asked for while a room starts, the
order of the creation events, kept persistent rooms and the game ended before its first room."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, debug_log_lines, run_binary, runner_binary, temp_dir  # noqa: E402

# Event types and Other-event numbers.
CREATE, STEP, OTHER, CLEAN_UP = 0, 3, 7, 12
GAME_START, GAME_END, ROOM_START, ROOM_END = 2, 3, 4, 5


def say(text):
    """Assembly lines that print the text on the output console."""
    return '  callc show_debug_message "%s"\n  popz.v\n' % text


def body(name, lines):
    return {"asm": ".script %s\n%s  exit.e\n" % (name, lines)}


def count_up(variable):
    """global.<variable> += 1."""
    return ("  push.v global.%s\n  push.d 1\n  add.d.v\n  pop.v.v global.%s\n" % (variable, variable))


def when_equal(variable, number, label):
    """Branches past the lines up to the label unless global.<variable> == number."""
    return "  push.v global.%s\n  push.d %d\n  set.d.v eq\n  bf %s\n" % (variable, number, label)


class Game:
    """A manifest under construction: code bodies, objects with events, rooms with instances."""

    def __init__(self, project="Transitions"):
        self.code = []
        self.objects = []
        self.rooms = []
        self.globals = []
        self.scripts = []  # scripts that are not global initialisation code
        self.project = project
        self.next_id = 100001
        # More header fields of the manifest (datawin's names).
        self.header = {}
        # More top-level entries of the manifest (textures, sprites ...).
        self.extra = {}

    def add_code(self, name, lines):
        self.code.append(body(name, lines))
        return name

    def add_object(self, name, events, persistent=False):
        """events: {(type, number): assembly lines}; each becomes a code body."""
        rows = []
        for (kind, number), lines in events.items():
            rows.append({"type": kind, "number": number,
                         "code": self.add_code("%s_%d_%d" % (name, kind, number), lines)})
        self.objects.append({"name": name, "persistent": persistent, "events": rows})
        return len(self.objects) - 1

    def add_room(self, name, instances, persistent=False, creation=None):
        """instances: [(object index, creation code lines or None)]."""
        entries = []
        for obj, lines in instances:
            entry = {"object": obj, "id": self.next_id, "x": 0, "y": 0}
            if lines is not None:
                entry["creation_code"] = self.add_code("cc_%d" % self.next_id, lines)
            entries.append(entry)
            self.next_id += 1
        room = {"name": name, "persistent": persistent, "instances": entries,
                "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                            "instances": [e["id"] for e in entries]}]}
        if creation is not None:
            room["creation_code"] = self.add_code("rc_%s" % name, creation)
        self.rooms.append(room)

    def add_global(self, lines):
        name = self.add_code("global_%d" % len(self.globals), lines)
        self.globals.append(name)

    def build(self, folder, name="data.win"):
        manifest = {"version": 15, "header": {"project": self.project,
                                              "room_order": list(range(len(self.rooms))), **self.header},
                    "code": self.code, "objects": self.objects, "rooms": self.rooms,
                    "scripts": [{"name": g, "code": g} for g in self.globals + self.scripts],
                    "globals": self.globals, **self.extra}
        return build_game(folder, manifest, name)


def run_game(game, folder, extra=()):
    log = os.path.join(folder, "debug.log")
    code, out, err = run_binary(runner_binary(), ["-game", game, "-debugoutput", log] + list(extra), cwd=folder)
    return code, out, err, debug_log_lines(log)


def printed(out, known):
    """The lines of out that are among the known texts, in order."""
    return [line for line in out.splitlines() if line in known]


class TransitionsTest(unittest.TestCase):
    def run_built(self, game, extra=()):
        with temp_dir() as d:
            code, out, err, debug = run_game(game.build(d), d, extra)
        # Rooms, carried instances and games freed by the transitions leave nothing behind.
        self.assertNotIn("LeakSanitizer", err)
        return code, out, err, debug

    def test_game_end_exits_with_its_code_after_room_end_and_game_end(self):
        end = "  callc game_end %d\n  popz.v\n"
        cases = [
            # (label, the calls in Room Start, exit code)
            ("game_end(3)", [3], 3),
            # The second call only changes the exit code: one game-end line.
            ("game_end(3) then game_end(4)", [3, 4], 4),
        ]
        for label, codes, exit_code in cases:
            with self.subTest(label):
                game = Game()
                obj = game.add_object("obj_a", {
                    (OTHER, ROOM_START): say("room start") + "".join(end % n + say("after game_end") for n in codes),
                    (OTHER, ROOM_END): say("room end"),
                    (OTHER, GAME_END): say("game end"),
                })
                game.add_room("rm_start", [(obj, None)])
                code, out, err, _ = self.run_built(game)
                self.assertEqual(code, exit_code, out + err)
                self.assertEqual(out.count("###game_end###"), 1, out)
                self.assertEqual(
                    printed(out, {"room start", "###game_end###3", "after game_end", "room end", "game end"}),
                    ["room start", "###game_end###3"] + ["after game_end"] * len(codes) + ["room end", "game end"])

    def test_game_end_ends_the_run_whatever_is_asked_after_it(self):
        end = "  callc game_end 3\n  popz.v\n"
        goto = "  callc room_goto 1\n  popz.v\n"
        cases = [
            # (label, the events of the object in the first room)
            ("game_end in Room End of a room switch", {(STEP, 0): goto, (OTHER, ROOM_END): end}),
            ("game_end in Clean Up of a room switch", {(STEP, 0): goto, (CLEAN_UP, 0): end}),
            ("game_restart after game_end", {(STEP, 0): end + "  callc game_restart\n  popz.v\n"}),
            ("room_goto after game_end", {(STEP, 0): end + goto}),
        ]
        for label, events in cases:
            with self.subTest(label):
                game = Game()
                game.add_room("rm_first", [(game.add_object("obj_a", events), None)])
                game.add_room("rm_second", [(game.add_object("obj_b", {(STEP, 0): say("second room step")}), None)])
                code, out, err, _ = self.run_built(game)
                self.assertEqual(code, 3, out + err)
                self.assertEqual(out.count("###game_end###3"), 1, out)
                self.assertNotIn("second room step", out)

    def test_creation_events_come_in_the_order_of_the_room_start(self):
        game = Game()
        game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.starts\n")
        # The second Room Start ends the game (a pending request stops the dispatch).
        end_at_second = (count_up("starts") + when_equal("starts", 2, "done") + "  callc game_end\n  popz.v\n"
                         "done:\n")
        a = game.add_object("obj_a", {(CREATE, 0): say("create a"), (OTHER, GAME_START): say("game start a"),
                                      (OTHER, ROOM_START): say("room start a") + end_at_second})
        b = game.add_object("obj_b", {(CREATE, 0): say("create b"), (OTHER, GAME_START): say("game start b"),
                                      (OTHER, ROOM_START): say("room start b") + end_at_second})
        game.add_room("rm_start", [(a, say("code a")), (b, say("code b"))], creation=say("room code"))
        code, out, err, _ = self.run_built(game)
        self.assertEqual(code, 0, out + err)
        lines = printed(out, {"create a", "code a", "create b", "code b", "game start a", "game start b",
                              "room code", "room start a", "room start b"})
        # Each instance's Create and creation code in creation order, then Game Start to every
        # instance, the room's creation code, and Room Start last.
        self.assertEqual(lines[:4], ["create a", "code a", "create b", "code b"])
        self.assertEqual(sorted(lines[4:6]), ["game start a", "game start b"])
        self.assertEqual(lines[6], "room code")
        self.assertEqual(sorted(lines[7:]), ["room start a", "room start b"])

    def test_room_goto_in_the_first_room_start_switches_before_the_first_frame(self):
        game = Game()
        a = game.add_object("obj_a", {(OTHER, ROOM_START): say("room start a") + "  callc room_goto 1\n  popz.v\n",
                                      (OTHER, ROOM_END): say("room end a")})
        b = game.add_object("obj_b", {(CREATE, 0): say("create b"),
                                      (OTHER, ROOM_START): say("room start b") + "  callc game_end\n  popz.v\n"})
        game.add_room("rm_start", [(a, None)])
        game.add_room("rm_next", [(b, None)])
        code, out, err, debug = self.run_built(game)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(printed(out, {"room start a", "room end a", "create b", "room start b",
                                       "Entering main loop."}),
                         ["room start a", "room end a", "create b", "room start b", "Entering main loop."])
        self.assertIn("Room switch from rm_start to rm_next", debug)

    def test_game_restart_ends_the_game_and_starts_the_first_room_again(self):
        game = Game()
        game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.starts\n")
        a = game.add_object("obj_a", {
            (CREATE, 0): say("create a"),
            (OTHER, GAME_START): say("game start") + count_up("starts"),
            (OTHER, ROOM_START): say("room start") + when_equal("starts", 1, "second")
            + "  callc game_restart\n  popz.v\n  b done\nsecond:\n  callc game_end\n  popz.v\ndone:\n",
            (OTHER, ROOM_END): say("room end"),
            (OTHER, GAME_END): say("game end"),
        })
        p = game.add_object("obj_p", {(CREATE, 0): say("create p"), (CLEAN_UP, 0): say("clean up p")},
                            persistent=True)
        game.add_room("rm_start", [(a, None), (p, None)])
        code, out, err, _ = self.run_built(game)
        self.assertEqual(code, 0, out + err)
        one_game = ["create a", "create p", "game start", "room start", "room end", "game end", "clean up p"]
        lines = printed(out, set(one_game) | {"Doing Persistent Instances", "Done Persistent Instances"})
        # The persistent instance carried out of the first game's last room is released when the
        # game starts again.
        self.assertEqual(lines, one_game + ["Doing Persistent Instances", "Done Persistent Instances"] + one_game)

    def test_a_restart_from_a_kept_persistent_room_makes_the_room_anew(self):
        game = Game()
        game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.starts\n")
        a = game.add_object("obj_a", {
            (CREATE, 0): say("create a"),
            (OTHER, ROOM_START): count_up("starts") + when_equal("starts", 1, "second")
            + "  callc game_restart\n  popz.v\n  b done\nsecond:\n  callc game_end\n  popz.v\ndone:\n",
        })
        p = game.add_object("obj_p", {(CREATE, 0): say("create p")}, persistent=True)
        game.add_room("rm_kept", [(a, None), (p, None)], persistent=True, creation=say("room code"))
        code, out, err, _ = self.run_built(game)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(printed(out, {"create a", "create p", "room code"}),
                         ["create a", "create p", "room code"] * 2)

    def test_a_kept_persistent_room_gets_room_start_but_no_create_again(self):
        game = Game()
        game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.visits\n")
        a = game.add_object("obj_a", {
            (CREATE, 0): say("create a"),
            (OTHER, ROOM_START): say("room start a") + count_up("visits") + when_equal("visits", 1, "again")
            + "  callc room_goto 1\n  popz.v\n  b done\nagain:\n  callc game_end\n  popz.v\ndone:\n",
        })
        b = game.add_object("obj_b", {(OTHER, ROOM_START): say("room start b") + "  callc room_goto 0\n  popz.v\n"})
        game.add_room("rm_kept", [(a, say("code a"))], persistent=True, creation=say("room code"))
        game.add_room("rm_other", [(b, None)])
        code, out, err, _ = self.run_built(game)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(printed(out, {"create a", "code a", "room code", "room start a", "room start b"}),
                         ["create a", "code a", "room code", "room start a", "room start b", "room start a"])

    def test_a_game_ended_before_its_first_room_starts_no_room(self):
        game = Game()
        game.add_global("  callc game_end 6\n  popz.v\n")
        a = game.add_object("obj_a", {(CREATE, 0): say("create a")})
        game.add_room("rm_start", [(a, None)])
        code, out, err, _ = self.run_built(game)
        self.assertEqual(code, 6, out + err)
        self.assertIn("Game ended before loading first room", out + err)
        self.assertNotIn("create a", out)

    def test_room_requests_that_name_no_room_end_the_game_with_their_error(self):
        cases = [("room_goto 7", "  callc room_goto 7\n  popz.v\n", "Unexisting room number: 7"),
                 ("room_goto_next in the last room", "  callc room_goto_next\n  popz.v\n",
                  "Moving to next room after the last room."),
                 ("room_goto_previous in the first room", "  callc room_goto_previous\n  popz.v\n",
                  "Moving to previous room before the first room.")]
        for label, lines, message in cases:
            with self.subTest(label):
                game = Game()
                a = game.add_object("obj_a", {(OTHER, ROOM_START): lines + say("not reached")})
                game.add_room("rm_start", [(a, None)])
                code, out, err, _ = self.run_built(game)
                self.assertEqual(code, 1, out + err)
                self.assertIn(message, err)
                self.assertNotIn("not reached", out)

    def test_two_fatal_errors_are_logged_once(self):
        game = Game()
        fail = '  callc abs "x"\n  popz.v\n'
        a = game.add_object("obj_a", {})
        game.add_room("rm_start", [(a, fail), (a, fail)])
        code, out, err, _ = self.run_built(game)
        self.assertEqual(code, 1, out + err)
        self.assertEqual((out + err).count("ERROR!!! :: "), 1, out + err)


if __name__ == "__main__":
    unittest.main()
