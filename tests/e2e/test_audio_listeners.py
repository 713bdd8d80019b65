"""Audio listeners in the real runner: listener 0 exists, its gain and the global listener mask
keep what they are set to, the position, velocity and orientation setters are accepted, and under
-noaudio the getters give their down values silently."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

CREATE = """
.script listener_create_event locals=1
  callc audio_falloff_set_model 1
  popz.v
  callc audio_listener_position 1 2 3
  popz.v
  callc audio_listener_velocity 1 2 3
  popz.v
  callc audio_listener_orientation 0 0 1 0 1 0
  popz.v
  callc audio_listener_set_position 0 1 2 3
  popz.v
  callc audio_listener_set_velocity 0 1 2 3
  popz.v
  callc audio_listener_set_orientation 0 0 0 1 0 1 0
  popz.v
  callc audio_set_listener_mask 5
  popz.v
  callc audio_master_gain 0.25
  popz.v
  callc show_debug_message "listeners"
  popz.v
  callp audio_get_listener_count
  callp audio_get_listener_mask
  callp audio_get_master_gain 0
  callc audio_set_master_gain 0 0.75
  popz.v
  callp audio_get_master_gain 0
  callc game_end
  popz.v
  exit.e
"""


class AudioListenersTest(unittest.TestCase):
    def test_listener_settings_read_back(self):
        for args, expected in (([], ["1", "5", "0.25", "0.75"]), (["-noaudio"], ["0", "0", "0", "0"])):
            with self.subTest(args=args), temp_dir() as d:
                game = build_game(d, {
                    "header": {"project": "AudioListeners", "room_order": [0], "last_instance_id": 100001},
                    "code": [{"asm": CREATE}],
                    "objects": [{"name": "obj", "persistent": False,
                                 "events": [{"type": 0, "number": 0, "code": "listener_create_event"}]}],
                    "rooms": [{"name": "rm", "persistent": False,
                               "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                               "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                                           "instances": [100001]}]}],
                })
                code, out, err = run_runner_env(["-game", game] + args, {}, cwd=d)
                self.assertEqual(code, 0, out + err)
                lines = out.splitlines()
                start = lines.index("listeners") + 1
                self.assertEqual(lines[start:start + 4], expected, out)
                self.assertNotIn("Error:", out)


if __name__ == "__main__":
    unittest.main()
