"""audio_play_sound_ext in the real runner: the struct's members play the sound with the same
clamping as audio_play_sound (a negative gain is 0, an offset starts that far in, a listener mask
is kept), members it lacks keep the defaults, and an argument that is not a struct is a runtime
error."""
import os
import sys
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

CREATE = r"""
.script ext_create_event locals=1
  callc json_parse "{\"sound\": 0, \"gain\": -1, \"offset\": 1.5, \"listener_mask\": 3}"
  pop.v.v global.p
  callc audio_play_sound_ext global.p
  pop.v.v global.v
  callc json_parse "{\"sound\": 0}"
  pop.v.v global.q
  callc audio_play_sound_ext global.q
  pop.v.v global.w
  callc show_debug_message "played"
  popz.v
  callp audio_sound_get_gain global.v
  callp audio_sound_get_track_position global.v
  callp audio_sound_get_listener_mask global.v
  callp audio_sound_get_gain global.w
  callp audio_sound_get_track_position global.w
  callp audio_sound_get_listener_mask global.w
  callc audio_play_sound_ext 0
  popz.v
  callc show_debug_message "not reached"
  popz.v
  exit.e
"""


class AudioPlayExtTest(unittest.TestCase):
    def test_the_struct_plays_and_a_number_is_refused(self):
        with temp_dir() as d:
            wav = os.path.join(d, "a.wav")
            with wave.open(wav, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(8000)
                w.writeframes(b"\x00\x20" * 24000)
            game = build_game(d, {
                "header": {"project": "AudioPlayExt", "room_order": [0], "last_instance_id": 100001},
                "code": [{"asm": CREATE}],
                "sounds": [{"name": "snd", "data": wav, "duration": 3.0}],
                "objects": [{"name": "obj", "persistent": False,
                             "events": [{"type": 0, "number": 0, "code": "ext_create_event"}]}],
                "rooms": [{"name": "rm", "persistent": False,
                           "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                           "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                                       "instances": [100001]}]}],
            })
            code, out, err = run_runner_env(["-game", game], {}, cwd=d)
            lines = out.splitlines()
            start = lines.index("played") + 1
            gain, position, mask, plain_gain, plain_position, plain_mask = (float(v) for v in lines[start:start + 6])
            self.assertEqual((gain, mask, plain_gain, plain_mask), (0, 3, 1, 1), out)
            # The mixer may already have moved on a little: each started where it was asked to.
            self.assertGreaterEqual(position, 1.5, out)
            self.assertLess(position, 2.0, out)
            self.assertLess(plain_position, 0.5, out)
            self.assertIn("audio_play_sound_ext -> argument must be a struct", out + err)
            self.assertNotIn("not reached", lines)
            self.assertNotEqual(code, 0, out + err)


if __name__ == "__main__":
    unittest.main()
