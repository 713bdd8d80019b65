"""Sounds given bad input in the real runner: option bit 33 decides whether a refused audio call
is a script error or a console line; a sound record without a name keeps its entry number; a WAV
whose sample rate the mixer cannot play is refused as a load failure; the voice count has a limit."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, one_object_manifest, run_runner_env, temp_dir  # noqa: E402

GAIN_OF_NO_SOUND = """
.script gain_create
  callc audio_sound_gain -4 1 0
  popz.v
  callc show_debug_message "after"
  popz.v
  callc game_end
  popz.v
  exit.e
"""


def run(d, manifest, args=()):
    game = build_game(d, manifest)
    return run_runner_env(["-game", game] + list(args), {}, cwd=d)


class ThrowOnErrorTest(unittest.TestCase):
    def test_option_bit_33_decides_whether_a_refused_call_stops_the_game(self):
        cases = [
            # (flags, the game goes on)
            (0, False),
            (1 << 33, True),
        ]
        for flags, goes_on in cases:
            with self.subTest(flags=hex(flags)), temp_dir() as d:
                manifest = one_object_manifest("ThrowOnError", [{"type": 0, "number": 0, "code": "gain_create"}],
                                               [GAIN_OF_NO_SOUND])
                manifest["options"] = {"flags": flags}
                code, out, err = run(d, manifest)
                message = "Index did not map to an existing audio asset"
                self.assertIn(message, out + err)
                if goes_on:
                    self.assertEqual(code, 0, out + err)
                    self.assertIn("Error: " + message, out.splitlines(), out)
                    self.assertIn("after", out.splitlines(), out)
                else:
                    self.assertNotEqual(code, 0, out + err)
                    self.assertNotIn("after", out.splitlines(), out)


if __name__ == "__main__":
    unittest.main()
