"""The audio system built-ins in the real runner: audio_system and audio_system_is_initialised
always answer 1, availability follows -noaudio, decibel conversions go through the library (their
down values under -noaudio), the music functions only print that they are deprecated, and a bad
emitter id prints the library's error until audio_throw_on_error makes it a runtime error."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

CREATE = """
.script system_create_event locals=1
  callc show_debug_message "system"
  popz.v
  callp audio_system
  callp audio_system_is_initialised
  callp audio_system_is_available
  callp lin_to_db 1
  callp db_to_lin 0
  callp audio_music_is_playing
  callc audio_emitter_gain 99 1
  popz.v
  callc show_debug_message "throwing"
  popz.v
  callc audio_throw_on_error b:1
  popz.v
  callc audio_emitter_gain 99 1
  popz.v
  callc show_debug_message "not reached"
  popz.v
  callc game_end
  popz.v
  exit.e
"""

NO_EMITTER = "Index did not map to an existing audio emitter"


def run_game(d, args):
    game = build_game(d, {
        "header": {"project": "AudioSystem", "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": CREATE}],
        "objects": [{"name": "obj", "persistent": False,
                     "events": [{"type": 0, "number": 0, "code": "system_create_event"}]}],
        "rooms": [{"name": "rm", "persistent": False,
                   "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                   "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                               "instances": [100001]}]}],
    })
    return run_runner_env(["-game", game] + args, {}, cwd=d)


class AudioSystemTest(unittest.TestCase):
    def test_system_answers_and_errors(self):
        music = "audio_music_is_playing :: deprecated function"
        cases = [
            ([], ["1", "1", "1", "0", "1", music, "0"]),
            (["-noaudio"], ["1", "1", "0", "-inf", "0", music, "0"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args), temp_dir() as d:
                code, out, err = run_game(d, args)
                lines = out.splitlines()
                start = lines.index("system") + 1
                self.assertEqual(lines[start:start + len(expected)], expected, out)
                throwing = lines.index("throwing")
                if args:
                    # Nothing reaches the library: no error line and no runtime error.
                    self.assertNotIn(NO_EMITTER, out + err)
                    self.assertIn("not reached", lines, out)
                    self.assertEqual(code, 0, out + err)
                else:
                    errors = [i for i, line in enumerate(lines) if NO_EMITTER in line]
                    self.assertTrue(errors and errors[0] < throwing, out)
                    self.assertTrue(lines[errors[0]].startswith("Error: "), out)
                    self.assertIn(NO_EMITTER, "\n".join(lines[throwing:]) + err, out)
                    self.assertNotIn("not reached", lines, out)
                    self.assertNotEqual(code, 0, out + err)


if __name__ == "__main__":
    unittest.main()
