"""Audio listeners in the real runner: listener 0 exists, its gain and the global listener mask
keep what they are set to, the position, velocity and orientation setters are accepted, and under
-noaudio the getters give their down values silently. The data and info maps hold what was set;
a listener the library does not know gives -1 after its error line."""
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

MAPS = """
.script listener_create_event locals=1
  callc audio_listener_set_position 0 1 2 3
  popz.v
  callc audio_listener_set_velocity 0 4 5 6
  popz.v
  callc audio_listener_set_orientation 0 0 0 1 0 1 0
  popz.v
  callc show_debug_message "unknown"
  popz.v
  callp audio_listener_get_data 3
  callp audio_get_listener_info 3
  callc show_debug_message "maps"
  popz.v
  callc audio_listener_get_data 0
  pop.v.v global.data
  callc audio_get_listener_info 0
  pop.v.v global.info
  push.v global.data
  print
  push.v global.info
  print
  callp ds_map_find_value global.data "x"
  callp ds_map_find_value global.data "y"
  callp ds_map_find_value global.data "z"
  callp ds_map_find_value global.data "vx"
  callp ds_map_find_value global.data "vz"
  callp ds_map_find_value global.data "lookat_z"
  callp ds_map_find_value global.data "up_y"
  callp ds_map_size global.data
  callp ds_map_find_value global.info "name"
  callp ds_map_find_value global.info "index"
  callp ds_map_size global.info
  callc game_end
  popz.v
  exit.e
"""


def run_game(d, script, args):
    game = build_game(d, {
        "header": {"project": "AudioListeners", "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": script}],
        "objects": [{"name": "obj", "persistent": False,
                     "events": [{"type": 0, "number": 0, "code": "listener_create_event"}]}],
        "rooms": [{"name": "rm", "persistent": False,
                   "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                   "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                               "instances": [100001]}]}],
    })
    return run_runner_env(["-game", game] + args, {}, cwd=d)


class AudioListenersTest(unittest.TestCase):
    def test_listener_maps(self):
        with temp_dir() as d:
            code, out, err = run_game(d, MAPS, [])
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            unknown = lines[lines.index("unknown") + 1:lines.index("maps")]
            self.assertEqual([line for line in unknown if not line.startswith("Error: ")], ["-1", "-1"], out)
            self.assertTrue(any(line.startswith("Error: ") for line in unknown), out)
            start = lines.index("maps") + 1
            data, info = lines[start:start + 2]
            self.assertGreaterEqual(float(data), 0, out)
            self.assertNotEqual(data, info, out)
            values = lines[start + 2:start + 13]
            self.assertEqual([float(v) for v in values[:8]], [1, 2, 3, 4, 6, 1, 1, 12], out)
            self.assertEqual([float(v) for v in values[9:]], [0, 3], out)
            self.assertNotIn("Error:", "\n".join(lines[start:]), out)

        with temp_dir() as d:
            # Only the indexes: there are no maps to read.
            script = MAPS.split('  callp ds_map_find_value global.data "x"')[0] + "  callc game_end\n  popz.v\n  exit.e\n"
            code, out, err = run_game(d, script, ["-noaudio"])
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            self.assertEqual(lines[lines.index("unknown") + 1:lines.index("maps")], ["-1", "-1"], out)
            start = lines.index("maps") + 1
            self.assertEqual(lines[start:start + 2], ["-1", "-1"], out)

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
