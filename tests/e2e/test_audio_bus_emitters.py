"""Emitters of a bus in the real runner: audio_bus_get_emitters lists the active emitters routed
to a bus in id order (a freed one drops out), audio_bus_clear_emitters moves them to the main bus,
and an argument that is not a bus struct gives an empty array and changes nothing."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

CREATE = """
.script bus_event locals=1
  callc audio_bus_create
  pop.v.v global.bus
  callc audio_emitter_create
  pop.v.v global.e0
  callc audio_emitter_create
  pop.v.v global.e1
  callc audio_emitter_create
  pop.v.v global.e2
  callc audio_emitter_create
  pop.v.v global.e3
  callc audio_emitter_bus global.e3 global.bus
  popz.v
  callc audio_emitter_bus global.e0 global.bus
  popz.v
  callc audio_emitter_bus global.e2 global.bus
  popz.v
  callc audio_emitter_free global.e2
  popz.v
  callc show_debug_message "listed"
  popz.v
  callp audio_bus_get_emitters global.bus
  callp audio_bus_get_emitters 5
  callc audio_bus_clear_emitters 5
  popz.v
  callp audio_bus_get_emitters global.bus
  callc show_debug_message "cleared"
  popz.v
  callc audio_bus_clear_emitters global.bus
  popz.v
  callp audio_bus_get_emitters global.bus
  callc audio_emitter_get_bus global.e0
  pop.v.v global.now
  callp typeof global.now
  callc game_end
  popz.v
  exit.e
"""


def run_game(d, args):
    game = build_game(d, {
        "header": {"project": "AudioBusEmitters", "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": CREATE}],
        "objects": [{"name": "obj", "persistent": False,
                     "events": [{"type": 0, "number": 0, "code": "bus_event"}]}],
        "rooms": [{"name": "rm", "persistent": False,
                   "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                   "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                               "instances": [100001]}]}],
    })
    return run_runner_env(["-game", game] + args, {}, cwd=d)


class AudioBusEmittersTest(unittest.TestCase):
    def test_bus_emitters_are_listed_and_cleared(self):
        cases = [
            ([], ["[ 0,3 ]", "[  ]", "[ 0,3 ]", "cleared", "[  ]", "struct"]),
            (["-noaudio"], ["[  ]", "[  ]", "[  ]", "cleared", "[  ]", "undefined"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args), temp_dir() as d:
                code, out, err = run_game(d, args)
                self.assertEqual(code, 0, out + err)
                lines = out.splitlines()
                listed = lines.index("listed") + 1
                self.assertEqual(lines[listed:listed + len(expected)], expected, out)
                self.assertNotIn("Error:", out)


if __name__ == "__main__":
    unittest.main()
