"""Time sources in a builder-made game run by the real runner in a window (offscreen): the test
module's global code sets a clock of 100 ms a frame, makes a source of 3 frames and one of 0.25 s
under the game source and one of 0.25 s under the global source, a one-shot and a looping delayed call (the loop
cancels itself at its third call), and misuses the manager; the callbacks print the frame they run
in, and the frame source's last call closes the window."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import (TEST_MODULE_CODE, build_game, debug_log_lines, run_test_runner,  # noqa: E402
                           temp_dir)


class TimeSourcesTest(unittest.TestCase):
    def test_sources_in_frames_and_seconds_and_delayed_calls_run_their_callbacks(self):
        with temp_dir() as d:
            game = build_game(d, {"version": 15, "header": {"project": "Time", "room_order": [0]},
                                  "code": TEST_MODULE_CODE, "globals": ["qxl_GlobalScript_time_sources"],
                                  "rooms": [{"name": "rm_start"}]})
            log = os.path.join(d, "debug.log")
            code, out, err = run_test_runner(["-game", game, "-debugoutput", log], cwd=d)
            debug = "\n".join(debug_log_lines(log))
        self.assertEqual(code, 0, out + err)
        calls = [line for line in out.splitlines() if " at frame " in line]
        self.assertEqual(calls, [
            "call_later once at frame 1",
            "call_later loop at frame 1",
            "call_later loop at frame 2",
            # Roots in their order each step: global, delayed calls, game.
            "call_later loop at frame 3",
            "frames source at frame 3",
            # The game source counts the step's frame delta from the first
            # step on (0.1 s since the start).
            "seconds source (8) at frame 3",
            # The first frame follows the start at once: the global source
            # counts real time from the second frame on.
            "seconds source (7) at frame 4",
            "seconds source (7) at frame 6",
            "frames source at frame 6",
        ], out)
        self.assertIn("exists: 0=1 1=1 2=0", out)
        everything = out + err + debug
        self.assertIn("Error: Cannot destroy a built-in time source", everything)
        self.assertIn("Error: Index 99 does not correspond to an existing time source", everything)
        refused = [line for line in out.splitlines() if line.startswith("refused: ")]
        self.assertEqual(len(refused), 1, out)
        self.assertIn("Illegal time source unit type: 2", refused[0])


if __name__ == "__main__":
    unittest.main()
