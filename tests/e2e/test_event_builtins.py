"""The event built-ins with a struct as self in a builder-made game run by the real runner offscreen:
inside with over a struct, event_perform, event_user and event_perform_object each refuse to
dispatch and the error ends the game."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, temp_dir  # noqa: E402
from test_transitions import run_game, say  # noqa: E402


def with_struct(call):
    """Room creation code that runs the call with a new struct as self."""
    return ("  call.i @@NewObject@@ 0\n  pushenv end struct\nbody:\n  %s\n  popz.v\nend:\n  popenv body\n"
            % call) + say("went on")


class EventBuiltinsTest(unittest.TestCase):
    def test_events_on_a_struct_self_raise_and_end_the_game(self):
        for call in ("callc event_perform 7 10", "callc event_user 0", "callc event_perform_object 0 7 10"):
            with self.subTest(call):
                manifest = {"version": 15, "header": {"project": "EventBuiltins", "room_order": [0]},
                            "code": [{"asm": ".script rc\n%s  exit.e\n" % with_struct(call)}],
                            "objects": [{"name": "obj", "events": []}],
                            "rooms": [{"name": "rm", "creation_code": "rc"}]}
                with temp_dir() as d:
                    code, out, err, _ = run_game(build_game(d, manifest), d)
                self.assertEqual(code, 1, out + err)
                self.assertIn("Attempt to dispatch event on non-instance object", out + err)
                self.assertNotIn("went on", out)


if __name__ == "__main__":
    unittest.main()
