"""Sounds of a builder-made game in the real runner: ids are entry numbers, names and lengths
answer, a sound played through SDL's disk output reaches the file and ends in one end-of-playback
event (Other 80); the play arguments are clamped; under -noaudio nothing plays and nothing is
written."""
import os
import sys
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

CREATE = """
.script audio_create_event locals=1
  push.d 0
  pop.v.d global.frames
  callp audio_get_name 0
  callp audio_get_name 1
  callp audio_sound_length 1
  callc audio_play_sound 0 0 b:0
  pop.v.v global.voice
  callp typeof global.voice
  push.v global.voice
  print
  callc audio_play_sound 1 0 b:0 -0.5
  pop.v.v global.quiet
  callc audio_play_sound 1 0 b:0 builtin.undefined 2.5
  pop.v.v global.late
  callc audio_play_sound 1 0 b:0 1 -3
  pop.v.v global.early
  callc show_debug_message "gains"
  popz.v
  callp audio_sound_get_gain global.quiet
  callp audio_sound_get_gain global.late
  callc show_debug_message "positions"
  popz.v
  callp audio_sound_get_track_position global.late
  callp audio_sound_get_track_position global.early
  callc audio_stop_sound 1
  popz.v
  exit.e
"""

ASYNC = """
.script audio_async_event
  pushb.v builtin.async_load
  pop.v.v global.m
  callc show_debug_message "ended"
  popz.v
  callp ds_map_find_value global.m "sound_id"
  callp ds_map_find_value global.m "asset_id"
  callp ds_map_find_value global.m "was_stopped"
  callc ds_map_find_value global.m "asset_id"
  push.d 0
  set.d.v eq
  bf skip
  callc game_end
  popz.v
skip:
  exit.e
"""

STEP = """
.script audio_step_event
  push.v global.frames
  push.d 1
  add.d.v
  pop.v.v global.frames
  push.v global.frames
  push.d 300
  set.d.v lt
  bt more
  callc show_debug_message "timed out"
  popz.v
  callc game_end
  popz.v
more:
  exit.e
"""


def write_wav(path, rate, frames):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"\x00\x20" * frames)


def run_game(d, args):
    write_wav(os.path.join(d, "short.wav"), 44100, 4410)
    write_wav(os.path.join(d, "long.wav"), 8000, 24000)
    game = build_game(d, {
        "header": {"project": "AudioPlay", "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": CREATE}, {"asm": ASYNC}, {"asm": STEP}],
        "sounds": [{"name": "snd_short", "data": os.path.join(d, "short.wav"), "duration": 0.1},
                   {"name": "snd_long", "data": os.path.join(d, "long.wav"), "duration": 3.0}],
        "objects": [{"name": "obj_audio", "persistent": False,
                     "events": [{"type": 0, "number": 0, "code": "audio_create_event"},
                                {"type": 7, "number": 80, "code": "audio_async_event"},
                                {"type": 3, "number": 0, "code": "audio_step_event"}]}],
        "rooms": [{"name": "rm", "persistent": False,
                   "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                   "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                               "instances": [100001]}]}],
    })
    output = os.path.join(d, "mixed.raw")
    code, out, err = run_runner_env(["-game", game] + args,
                                    {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": output}, cwd=d)
    return code, out, err, output


def after(lines, marker, count):
    start = lines.index(marker) + 1
    return lines[start:start + count]


class AudioPlayTest(unittest.TestCase):
    def test_a_sound_plays_to_the_device_and_its_end_is_an_event(self):
        with temp_dir() as d:
            code, out, err, output = run_game(d, [])
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            self.assertNotIn("timed out", lines, out)
            self.assertIn("snd_short", lines)
            name = lines.index("snd_short")
            self.assertEqual(lines[name + 1], "snd_long", out)
            self.assertAlmostEqual(float(lines[name + 2]), 3.0, places=3)
            self.assertEqual(lines[name + 3], "number", out)
            voice = lines[name + 4]
            self.assertGreater(float(voice), 0, out)
            # Gain -0.5 is 0; an undefined gain stays 1 with the offset 2.5; offset -3 starts at 0.
            self.assertEqual([float(v) for v in after(lines, "gains", 2)], [0.0, 1.0], out)
            late, early = (float(v) for v in after(lines, "positions", 2))
            # The mixer may already have moved on a little: each started where it was asked to.
            self.assertGreaterEqual(late, 2.5, out)
            self.assertLess(late, 2.9, out)
            self.assertLess(early, 0.4, out)
            ends = [tuple(lines[i + 1:i + 4]) for i, line in enumerate(lines) if line == "ended"]
            self.assertIn((voice, "0", "0"), ends, out)
            self.assertEqual([e for e in ends if e[1] == "0"], [(voice, "0", "0")], out)
            self.assertTrue(all(e[1:] == ("1", "1") for e in ends if e[1] != "0"), out)
            with open(output, "rb") as f:
                self.assertTrue(any(f.read()), "the mix reached the device as silence only")

    def test_without_audio_nothing_plays(self):
        with temp_dir() as d:
            code, out, err, output = run_game(d, ["-noaudio"])
            lines = out.splitlines()
            self.assertEqual(code, 0, out + err)
            self.assertIn("timed out", lines, out)
            self.assertEqual(lines[lines.index("number") + 1], "-1", out)
            self.assertNotIn("ended", lines, out)
            self.assertNotIn("Prevented call", out + err)
            self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    unittest.main()
