"""Sync groups of a builder-made game in the real runner, through SDL's disk output: a group of
two sounds starts, reports a position, pauses and resumes, stops; an empty group refuses to start
and an unknown group is reported; under -noaudio a group cannot be made."""
import os
import sys
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

CREATE = """
.script sync_create_event locals=1
  push.d 0
  pop.v.d global.frames
  callc audio_create_sync_group 1
  pop.v.v global.group
  callc audio_create_sync_group 0
  pop.v.v global.empty
  callc show_debug_message "groups"
  popz.v
  callp typeof global.group
  push.v global.group
  print
  push.v global.empty
  print
  callc show_debug_message "tracks"
  popz.v
  callp audio_play_in_sync_group global.group 0 0 0
  callp audio_play_in_sync_group global.group 1 0 0
  callc audio_start_sync_group global.group
  popz.v
  callc audio_start_sync_group global.empty
  popz.v
  callc audio_destroy_sync_group 7
  popz.v
  callc show_debug_message "playing"
  popz.v
  callp audio_sync_group_is_playing global.group
  callp audio_sync_group_is_playing global.empty
  exit.e
"""

STEP = """
.script sync_step_event
  push.v global.frames
  push.d 1
  add.d.v
  pop.v.v global.frames
  push.v global.frames
  push.d 20
  set.d.v eq
  bf not_pause
  callc audio_pause_sync_group global.group
  popz.v
  callc show_debug_message "paused"
  popz.v
  callp audio_sync_group_is_paused global.group
  callp audio_sync_group_get_track_pos global.group
not_pause:
  push.v global.frames
  push.d 22
  set.d.v eq
  bf not_stop
  callc audio_resume_sync_group global.group
  popz.v
  callc show_debug_message "resumed"
  popz.v
  callp audio_sync_group_is_paused global.group
  callc audio_stop_sync_group global.group
  popz.v
  callc audio_destroy_sync_group global.group
  popz.v
  callc game_end
  popz.v
not_stop:
  exit.e
"""


def write_wav(path, rate, frames):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"\x00\x20" * frames)


def run_game(d, args):
    write_wav(os.path.join(d, "a.wav"), 44100, 44100)
    write_wav(os.path.join(d, "b.wav"), 44100, 44100)
    game = build_game(d, {
        "header": {"project": "AudioSync", "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": CREATE}, {"asm": STEP}],
        "sounds": [{"name": "snd_a", "data": os.path.join(d, "a.wav"), "duration": 1.0},
                   {"name": "snd_b", "data": os.path.join(d, "b.wav"), "duration": 1.0}],
        "objects": [{"name": "obj_sync", "persistent": False,
                     "events": [{"type": 0, "number": 0, "code": "sync_create_event"},
                                {"type": 3, "number": 0, "code": "sync_step_event"}]}],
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


class AudioSyncGroupsTest(unittest.TestCase):
    def test_a_group_plays_pauses_resumes_and_stops(self):
        with temp_dir() as d:
            code, out, err, output = run_game(d, [])
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            self.assertEqual(after(lines, "groups", 3), ["int32", "0", "1"], out)
            self.assertEqual(after(lines, "tracks", 2), ["0", "1"], out)
            self.assertIn("Error: Cannot play a sync group that contains no tracks", out + err)
            self.assertIn("Error: Index did not map to an existing audio sync group", out + err)
            self.assertEqual(after(lines, "playing", 2), ["1", "0"], out)
            paused, position = after(lines, "paused", 2)
            self.assertEqual(paused, "1", out)
            self.assertGreater(float(position), 0.0, out)
            self.assertLess(float(position), 1.0, out)
            self.assertEqual(after(lines, "resumed", 1), ["0"], out)
            with open(output, "rb") as f:
                self.assertTrue(any(f.read()), "the group's mix reached the device as silence only")

    def test_without_audio_no_group_is_made(self):
        with temp_dir() as d:
            code, out, err, output = run_game(d, ["-noaudio"])
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            self.assertEqual(after(lines, "groups", 3), ["int32", "-1", "-1"], out)
            self.assertEqual(after(lines, "tracks", 2), ["-1", "-1"], out)
            self.assertEqual(after(lines, "playing", 2), ["0", "0"], out)
            self.assertNotIn("Prevented call", out + err)
            self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    unittest.main()
