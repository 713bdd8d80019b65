"""The runner's services over the audio library in the real runner: sounds found by name, named and
listed through the asset lookup, the resource report's emitter counts, and the system status event
(Other 75) posted once after the first room has started ("available", or "unavailable" under
-noaudio, where the lookup knows no sounds and the counts are empty)."""
import os
import sys
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

CREATE = """
.script services_create_event locals=1
  push.d 0
  pop.v.d global.frames
  push.d 0
  pop.v.d global.statuses
  callc show_debug_message "lookup"
  popz.v
  callp asset_get_index "snd_b"
  callp asset_get_index "snd_none"
  callp asset_get_type "snd_a"
  callc asset_get_ids 2
  pop.v.v global.ids
  callp array_length global.ids
  callc audio_emitter_create
  popz.v
  callc audio_emitter_create
  pop.v.v global.e
  callc audio_emitter_create
  popz.v
  callc audio_emitter_free global.e
  popz.v
  callc debug_event "ResourceCounts" 1
  pop.v.v global.rc
  callc show_debug_message "emitters"
  popz.v
  callp variable_struct_get global.rc "audioEmitterCount"
  callp variable_struct_get global.rc "audioEmitterMaxIndex"
  callp variable_struct_get global.rc "audioEmitterArrayAllocatedSize"
  exit.e
"""

ASYNC = """
.script services_async_event
  pushb.v builtin.async_load
  pop.v.v global.m
  push.v global.statuses
  push.d 1
  add.d.v
  pop.v.v global.statuses
  callc show_debug_message "status"
  popz.v
  callp ds_map_find_value global.m "event_type"
  callp ds_map_find_value global.m "status"
  exit.e
"""

STEP = """
.script services_step_event
  push.v global.frames
  push.d 1
  add.d.v
  pop.v.v global.frames
  push.v global.frames
  push.d 5
  set.d.v lt
  bt more
  callc show_debug_message "statuses"
  popz.v
  push.v global.statuses
  print
  callc game_end
  popz.v
more:
  exit.e
"""


def write_wav(path):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\x00\x10" * 800)


def run_game(d, args):
    write_wav(os.path.join(d, "a.wav"))
    game = build_game(d, {
        "header": {"project": "AudioServices", "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": CREATE}, {"asm": ASYNC}, {"asm": STEP}],
        "sounds": [{"name": "snd_a", "data": os.path.join(d, "a.wav"), "duration": 0.1},
                   {"name": "snd_b", "data": os.path.join(d, "a.wav"), "duration": 0.1}],
        "objects": [{"name": "obj", "persistent": False,
                     "events": [{"type": 0, "number": 0, "code": "services_create_event"},
                                {"type": 7, "number": 75, "code": "services_async_event"},
                                {"type": 3, "number": 0, "code": "services_step_event"}]}],
        "rooms": [{"name": "rm", "persistent": False,
                   "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                   "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                               "instances": [100001]}]}],
    })
    return run_runner_env(["-game", game] + args, {}, cwd=d)


def after(lines, marker, count):
    start = lines.index(marker) + 1
    return lines[start:start + count]


class AudioServicesTest(unittest.TestCase):
    def test_lookup_counts_and_status(self):
        # (arguments, lookup, emitter counts, status)
        cases = [
            ([], ["ref sound 1", "-1", "2", "2"], ["2", "2", "3"], "available"),
            (["-noaudio"], ["-1", "-1", "-1", "0"], ["0", "-1", "0"], "unavailable"),
        ]
        for args, lookup, emitters, status in cases:
            with self.subTest(args=args), temp_dir() as d:
                code, out, err = run_game(d, args)
                lines = out.splitlines()
                self.assertEqual(after(lines, "lookup", 4), lookup, out)
                self.assertEqual(after(lines, "emitters", 3), emitters, out)
                self.assertEqual(after(lines, "status", 2), ["audio_system_status", status], out)
                # Posted once.
                self.assertEqual(after(lines, "statuses", 1), ["1"], out)
                self.assertNotIn("Prevented call", out)
                self.assertEqual(code, 0, out + err)


if __name__ == "__main__":
    unittest.main()
