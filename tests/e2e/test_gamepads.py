"""The gamepad and gesture built-ins in a builder-made game run by the real runner offscreen (no pad
is attached): the table of twelve pads, the answers for pads that are absent or out of range, the
mapping file beside the game read at start-up, the gesture thresholds, and a dead zone outside 0..1
ending the game with its message."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, temp_dir  # noqa: E402
from test_transitions import run_game, say  # noqa: E402

CALLS = """  callp gamepad_get_device_count
  callp gamepad_get_guid 99
  callp gamepad_get_mapping 12
  callp gamepad_get_guid 0
  callp gamepad_get_mapping 4
  callp gamepad_is_connected 0
  callp gamepad_button_count 4
  callp gamepad_get_axis_deadzone 0
  callc gamepad_set_axis_deadzone 0 1
  popz.v
  callp gamepad_get_axis_deadzone 0
  callp gesture_get_drag_time
  callc gesture_drag_time 0.25
  popz.v
  callp gesture_get_drag_time
  callp gesture_get_tap_count
"""


def manifest(code):
    return {"version": 15, "header": {"project": "Gamepads", "room_order": [0]},
            "code": [{"asm": ".script rc\n%s  exit.e\n" % code}],
            "objects": [{"name": "obj", "events": []}],
            "rooms": [{"name": "rm", "creation_code": "rc"}]}


class GamepadsTest(unittest.TestCase):
    def test_pads_without_devices_and_the_gesture_settings(self):
        with temp_dir() as d:
            game = build_game(d, manifest(CALLS + say("done") + "  callc game_end 0\n  popz.v\n"))
            with open(os.path.join(os.path.dirname(game), "gamecontrollerdb.txt"), "w") as f:
                f.write("# pads\nnot a mapping line\n")
            code, out, err, _ = run_game(game, d)
        self.assertEqual(code, 0, out + err)
        self.assertIn("Unable to parse mapping string - not a mapping line\n", out)
        self.assertIn("Attempting to set gamepadcount to 12\n", out)
        lines = out.splitlines()
        start = lines.index("12")
        self.assertEqual(lines[start:start + 13],
                         ["12", "device index out of range", "device index out of range", "none", "no mapping",
                          "0", "0", "0", "1", "0.16", "0.25", "1", "done"])

    def test_a_dead_zone_outside_the_range_ends_the_game(self):
        with temp_dir() as d:
            code, out, err, _ = run_game(build_game(d, manifest(
                "  callc gamepad_set_axis_deadzone 0 1.5\n  popz.v\n" + say("went on"))), d)
        self.assertEqual(code, 1, out + err)
        self.assertIn("Axis dead zone is outside the accepted range", out + err)
        self.assertNotIn("went on", out)


if __name__ == "__main__":
    unittest.main()
