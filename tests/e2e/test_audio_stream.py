"""Streams in the real runner: audio_create_stream of a file in the bundle gives a sound reference
that plays and is freed once (1, then the library's error and -1); a file in neither the save area
nor the bundle is a runtime error that names it."""
import os
import sys
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

STREAM = """
.script stream_event locals=1
  callc audio_create_stream "music.wav"
  pop.v.v global.s
  callc show_debug_message "made"
  popz.v
  callp typeof global.s
  callp audio_exists global.s
  callc audio_play_sound global.s 0 b:0
  pop.v.v global.voice
  push.v global.voice
  print
  callc show_debug_message "destroyed"
  popz.v
  callp audio_destroy_stream global.s
  callp audio_destroy_stream global.s
  callc show_debug_message "missing"
  popz.v
  callc audio_create_stream "nope.ogg"
  popz.v
  callc show_debug_message "not reached"
  popz.v
  callc game_end
  popz.v
  exit.e
"""


def run_game(d, args=()):
    with wave.open(os.path.join(d, "music.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\x00\x20" * 8000)
    game = build_game(d, {
        "header": {"project": "AudioStream", "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": STREAM}],
        "objects": [{"name": "obj", "persistent": False,
                     "events": [{"type": 0, "number": 0, "code": "stream_event"}]}],
        "rooms": [{"name": "rm", "persistent": False,
                   "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                   "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                               "instances": [100001]}]}],
    })
    return run_runner_env(["-game", game] + list(args), {}, cwd=d)


class AudioStreamTest(unittest.TestCase):
    def test_a_stream_is_made_played_and_freed_once(self):
        with temp_dir() as d:
            code, out, err = run_game(d)
            lines = out.splitlines()
            made = lines.index("made")
            self.assertEqual(lines[made + 1:made + 3], ["ref", "1"], out)
            self.assertGreaterEqual(float(lines[made + 3]), 0, out)
            destroyed = lines.index("destroyed")
            missing = lines.index("missing")
            self.assertEqual(lines[destroyed + 1], "1", out)
            second = lines[destroyed + 2:missing]
            self.assertEqual(second[-1], "-1", out)
            self.assertTrue(any(line.startswith("Error: ") for line in second), out)
            self.assertIn("audio_create_stream: could not find file 'nope.ogg'", out + err)
            self.assertNotIn("Failed to find streamed sound", out + err)
            self.assertNotIn("not reached", lines, out)
            self.assertNotEqual(code, 0, out + err)

    def test_no_audio_makes_no_stream(self):
        with temp_dir() as d:
            code, out, err = run_game(d, ["-noaudio"])
            lines = out.splitlines()
            made = lines.index("made")
            self.assertEqual(lines[made + 1:made + 4], ["ref", "0", "-1"], out)
            destroyed = lines.index("destroyed")
            self.assertEqual(lines[destroyed + 1:destroyed + 3], ["-1", "-1"], out)
            # Nothing is looked up while audio is off.
            self.assertNotIn("could not find file", out + err)
            self.assertIn("not reached", lines, out)


if __name__ == "__main__":
    unittest.main()
