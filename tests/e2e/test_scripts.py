"""Game code run by the real runner: the global initialisation code runs once at launch, an
error nobody catches goes to the game's unhandled-exception handler (whose result is the exit
code) or to the banner report, and struct values print through their own toString."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, run_runner_env, temp_dir  # noqa: E402

# The report ends the process from inside the running code with exit(): the
# leak check of a sanitizer build would change the exit code.
NO_LEAK_CHECK = {"ASAN_OPTIONS": "detect_leaks=0"}

HANDLER = """
.script on_error
  push.s "handler got: "
  conv.s.v
  push.v builtin.argument0
  push.i -9
  push.v stack.message
  add.v.v
  call.i show_debug_message 1
  popz.v
  push.d 3
  conv.d.v
  ret.v
.script to_text
  push.v self.name
  ret.v
.script undef
  exit.e
"""

INSTALL_BY_INDEX = """
  push.d 100001
  conv.d.v
  call.i exception_unhandled_handler 1
  popz.v
"""

INSTALL_AS_METHOD = """
  push.d 100001
  conv.d.v
  push.d -1
  conv.d.v
  call.i method 2
  call.i exception_unhandled_handler 1
  popz.v
"""

FAIL = """
  callc abs "text"
"""


def make_struct(name):
    """Code that stores {name: name, toString: method(undefined, to_text)} in global.s."""
    return """
  push.d 100002
  conv.d.v
  call.i undef 0
  call.i method 2
  push.s "toString"
  conv.s.v
  push.s "%s"
  conv.s.v
  push.s "name"
  conv.s.v
  call.i @@NewObject@@ 4
  pop.v.v global.s
""" % name


def game(folder, main_body, name="data.win"):
    """A game whose global initialisation code is main_body, with the scripts above."""
    text = ".script main\n" + main_body + "  exit.e\n" + HANDLER
    return build_game(folder, {
        "header": {"project": "Scripts"},
        "code": [{"asm": text}],
        "scripts": [{"name": "main", "code": "main"}, {"name": "on_error", "code": "on_error"},
                    {"name": "to_text", "code": "to_text"}, {"name": "undef", "code": "undef"}],
        "globals": ["main"],
    }, name)


class ScriptsTest(unittest.TestCase):
    def run_game(self, main_body):
        with temp_dir() as d:
            path = game(d, main_body)
            return run_runner_env(["-game", path, "-headless"], NO_LEAK_CHECK, cwd=d)

    def test_the_global_initialisation_code_runs_once(self):
        code, out, err = self.run_game('  callp show_debug_message "started"\n')
        self.assertEqual(code, 0, out + err)
        self.assertEqual(out.count("started\n"), 1, out + err)

    def test_headless_runs_leave_automatic_collection_off(self):
        code, out, err = self.run_game("  callp gc_is_enabled\n")
        self.assertEqual(code, 0, out + err)
        self.assertIn("\n0\n", "\n" + out, out + err)

    def test_a_bytecode_handler_decides_the_exit_code(self):
        for name, install in (("script index", INSTALL_BY_INDEX), ("method value", INSTALL_AS_METHOD)):
            with self.subTest(handler=name):
                code, out, err = self.run_game(install + FAIL + '  callp show_debug_message "not reached"\n')
                self.assertEqual(code, 3, out + err)
                self.assertIn("handler got: abs argument 1 incorrect type (string) expecting a Number", out + err)
                self.assertNotIn("not reached", out + err)
                self.assertNotIn("#" * 92, out + err)

    def test_without_a_handler_the_banner_is_shown_and_the_exit_code_is_1(self):
        code, out, err = self.run_game(FAIL)
        self.assertEqual(code, 1, out + err)
        self.assertIn("#" * 92 + "\n", err)
        self.assertIn("abs argument 1 incorrect type (string) expecting a Number", err)

    def test_an_error_in_a_create_event_at_room_start_ends_cleanly(self):
        # The report ends the process while the room and its instances are
        # still alive: their teardown at exit must not touch the instance
        # table the exit has already freed.
        with temp_dir() as d:
            path = build_game(d, {
                "header": {"project": "Scripts", "room_order": [0], "last_instance_id": 100001},
                "code": [{"asm": ".script fail_create\n" + FAIL + "  exit.e\n"}],
                "objects": [{"name": "obj_fail", "persistent": False,
                             "events": [{"type": 0, "number": 0, "code": "fail_create"}]}],
                "rooms": [{"name": "rm_fail", "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                           "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                                       "instances": [100001]}]}],
            })
            code, out, err = run_runner_env(["-game", path, "-headless"], NO_LEAK_CHECK, cwd=d)
        self.assertEqual(code, 1, out + err)
        self.assertIn("abs argument 1 incorrect type (string) expecting a Number", err)
        self.assertNotIn("runtime error", err)
        self.assertNotIn("Sanitizer", err)

    def test_a_restart_runs_the_code_of_the_next_game(self):
        # The first game leaves a handler and a struct with a bytecode toString behind; its code
        # objects go with its data, and the second game runs its own code (leak check on).
        keep = INSTALL_BY_INDEX + make_struct("first") + "  callp string global.s\n"
        with temp_dir() as d:
            first = game(d, keep, "first.win")
            second = game(d, '  callp show_debug_message "second"\n', "second.win")
            code, out, err = run_runner(["-game", first, "-exit", second, "-headless"], cwd=d)
        self.assertEqual(code, 0, out + err)
        self.assertLess(out.index("first\n"), out.index("second\n"), out)

    def test_a_script_without_code_stops_the_launch(self):
        with temp_dir() as d:
            path = build_game(d, {"header": {"project": "NoCode"}, "scripts": [{"name": "lonely", "code": "0"}]})
            code, out, err = run_runner_env(["-game", path, "-headless"], NO_LEAK_CHECK, cwd=d)
        self.assertEqual(code, 1, out + err)
        self.assertIn("COMPILATION ERROR in Script: lonely\n", err)

    def test_a_struct_prints_through_its_bytecode_to_string(self):
        # s = {name: "box", toString: method(undefined, to_text)}; then string(s), [s, "q"] and
        # a format string.
        body = make_struct("box") + """
  callp string global.s
  push.s "q"
  conv.s.v
  push.v global.s
  call.i @@NewQXLArray@@ 2
  call.i show_debug_message 1
  popz.v
  callp string "<{0}>" global.s
"""
        code, out, err = self.run_game(body)
        self.assertEqual(code, 0, out + err)
        self.assertIn('box\n[ box,"q" ]\n<box>\n', out)


if __name__ == "__main__":
    unittest.main()
