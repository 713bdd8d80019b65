"""Audio emitters in the real runner: an emitter keeps its position, velocity, gain, pitch and
listener mask, sits on the main bus until moved to another, plays sounds and is gone once freed;
under -noaudio every call gives its down value silently."""
import os
import sys
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

CREATE = """
.script emitter_create_event locals=1
  callc audio_emitter_create
  pop.v.v global.e
  callp audio_emitter_exists global.e
  callc audio_emitter_position global.e 1 2 3
  popz.v
  callc audio_emitter_velocity global.e 4 5 6
  popz.v
  callc audio_emitter_gain global.e 0.5
  popz.v
  callc audio_emitter_pitch global.e 2
  popz.v
  callc audio_emitter_set_listener_mask global.e 3
  popz.v
  callc show_debug_message "values"
  popz.v
  callp audio_emitter_get_x global.e
  callp audio_emitter_get_y global.e
  callp audio_emitter_get_z global.e
  callp audio_emitter_get_vx global.e
  callp audio_emitter_get_vy global.e
  callp audio_emitter_get_vz global.e
  callp audio_emitter_get_gain global.e
  callp audio_emitter_get_pitch global.e
  callp audio_emitter_get_listener_mask global.e
  callc audio_emitter_get_bus global.e
  pop.v.v global.bus
  callp typeof global.bus
  callc audio_play_sound_on global.e 0 b:0 0
  pop.v.v global.voice
  push.v global.voice
  push.d 0
  set.d.v gt
  pop.v.b global.ok
  callc show_debug_message global.ok
  popz.v
  callc audio_emitter_free global.e
  popz.v
  callp audio_emitter_exists global.e
  callc game_end
  popz.v
  exit.e
"""

AUDIO = ["1", "values", "1", "2", "3", "4", "5", "6", "0.50", "2", "3", "struct", "1", "0"]
NO_AUDIO = ["0", "values", "0", "0", "0", "0", "0", "0", "0", "1", "1", "undefined", "0", "0"]


class AudioEmittersTest(unittest.TestCase):
    def test_an_emitter_keeps_its_settings_until_freed(self):
        for args, expected in (([], AUDIO), (["-noaudio"], NO_AUDIO)):
            with self.subTest(args=args), temp_dir() as d:
                wav = os.path.join(d, "a.wav")
                with wave.open(wav, "wb") as w:
                    w.setnchannels(1)
                    w.setsampwidth(2)
                    w.setframerate(8000)
                    w.writeframes(b"\x00\x20" * 800)
                game = build_game(d, {
                    "header": {"project": "AudioEmitters", "room_order": [0], "last_instance_id": 100001},
                    "code": [{"asm": CREATE}],
                    "sounds": [{"name": "snd", "data": wav, "duration": 0.1}],
                    "objects": [{"name": "obj", "persistent": False,
                                 "events": [{"type": 0, "number": 0, "code": "emitter_create_event"}]}],
                    "rooms": [{"name": "rm", "persistent": False,
                               "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                               "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                                           "instances": [100001]}]}],
                })
                code, out, err = run_runner_env(["-game", game] + args, {}, cwd=d)
                self.assertEqual(code, 0, out + err)
                lines = out.splitlines()
                start = lines.index("values") - 1
                self.assertEqual(lines[start:start + len(expected)], expected, out)
                self.assertNotIn("Error:", out)


if __name__ == "__main__":
    unittest.main()
