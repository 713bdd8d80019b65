"""The audio struct built-ins in the real runner while the audio library never starts (-noaudio):
audio_bus_create and audio_effect_create give undefined, and audio_effect_create without an argument
raises its error."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

CODE = """
.script main
  callp audio_bus_create
  callp audio_effect_create 0
  callp audio_effect_create 4 i:1
  callp audio_effect_create
  exit.e
"""


class AudioStructsTest(unittest.TestCase):
    def test_without_a_running_library_the_builtins_make_nothing(self):
        with temp_dir() as d:
            game = build_game(d, {
                "header": {"project": "AudioStructs"},
                "code": [{"asm": CODE}],
                "scripts": [{"name": "main", "code": "main"}],
                "globals": ["main"],
            })
            code, out, err = run_runner_env(["-game", game, "-headless", "-noaudio"], {}, cwd=d)
            self.assertEqual([line for line in out.splitlines() if line == "undefined"], ["undefined"] * 3, out + err)
            self.assertIn("audio_effect_create requires at least 1 argument", out + err)
            self.assertEqual(code, 1, out + err)


if __name__ == "__main__":
    unittest.main()
