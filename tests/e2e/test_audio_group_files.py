"""Audio group files in the real runner: loading group 1 reads audiogroup1.dat beside the game file
and ends in one group-loaded event (Other 72), after which the group counts as loaded and its
sound plays; a missing file prints "Failed to load audiogroup1.dat" and the load answers false."""
import os
import sys
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

CREATE = """
.script group_create_event locals=1
  push.d 0
  pop.v.d global.frames
  callp audio_group_name 1
  callp audio_sound_get_audio_group 0
  callc show_debug_message "load"
  popz.v
  callp audio_group_load 1
  callp audio_group_is_loaded 1
  exit.e
"""

ASYNC = """
.script group_async_event
  pushb.v builtin.async_load
  pop.v.v global.m
  callc show_debug_message "loaded event"
  popz.v
  callp ds_map_find_value global.m "type"
  callp ds_map_find_value global.m "group_id"
  callp audio_group_is_loaded 1
  callc audio_play_sound 0 0 b:0
  pop.v.v global.voice
  callp audio_is_playing global.voice
  callc game_end
  popz.v
  exit.e
"""

STEP = """
.script group_step_event
  push.v global.frames
  push.d 1
  add.d.v
  pop.v.v global.frames
  push.v global.frames
  push.d 120
  set.d.v lt
  bt more
  callc show_debug_message "no event"
  popz.v
  callc game_end
  popz.v
more:
  exit.e
"""


def run_game(d, keep_group_file):
    wav = os.path.join(d, "music.wav")
    with wave.open(wav, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\x00\x20" * 8000)
    game = build_game(d, {
        "header": {"project": "AudioGroupFiles", "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": CREATE}, {"asm": ASYNC}, {"asm": STEP}],
        "audio_groups": ["audiogroup_default", "grp_music"],
        "sounds": [{"name": "snd_music", "group": 1, "data": wav, "duration": 1.0}],
        "objects": [{"name": "obj_groups", "persistent": False,
                     "events": [{"type": 0, "number": 0, "code": "group_create_event"},
                                {"type": 7, "number": 72, "code": "group_async_event"},
                                {"type": 3, "number": 0, "code": "group_step_event"}]}],
        "rooms": [{"name": "rm", "persistent": False,
                   "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                   "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                               "instances": [100001]}]}],
    })
    group_file = os.path.join(d, "audiogroup1.dat")
    self_check = os.path.exists(group_file)
    if not keep_group_file:
        os.remove(group_file)
    code, out, err = run_runner_env(["-game", game], {}, cwd=d)
    return code, out, err, self_check


class AudioGroupFilesTest(unittest.TestCase):
    def test_a_group_file_loads_into_one_event_and_a_missing_one_fails(self):
        with temp_dir() as d:
            code, out, err, written = run_game(d, True)
            self.assertTrue(written, "the builder wrote no audiogroup1.dat")
            self.assertEqual(code, 0, out + err)
            lines = [line for line in out.splitlines() if not line.startswith("Audio group ")]
            self.assertIn("Audio group 1 -> Loading...", out)
            self.assertEqual(lines[lines.index("load") - 2:lines.index("load")], ["grp_music", "1"], out)
            self.assertEqual(lines[lines.index("load") + 1:lines.index("load") + 3],
                             ["1", "0"], out)
            self.assertEqual(lines.count("loaded event"), 1, out)
            event = lines.index("loaded event")
            self.assertEqual(lines[event + 1:event + 5], ["audiogroup_load", "1", "1", "1"], out)
            self.assertNotIn("Failed to load", out)
        with temp_dir() as d:
            code, out, err, _ = run_game(d, False)
            self.assertEqual(code, 0, out + err)
            self.assertIn("Failed to load audiogroup1.dat", out.splitlines())
            lines = [line for line in out.splitlines() if line != "Failed to load audiogroup1.dat"]
            self.assertEqual(lines[lines.index("load") + 1:lines.index("load") + 3],
                             ["0", "0"], out)
            self.assertIn("no event", lines)
            self.assertNotIn("loaded event", lines)


if __name__ == "__main__":
    unittest.main()
