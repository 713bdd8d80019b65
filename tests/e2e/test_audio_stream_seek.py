"""Seeking a sound that decodes while it plays (kind 102): the game loops a 5.3 s Ogg by setting its
position back by 5.1 s each time it passes 5.13 s, as the game's music controller does. Each seek
takes effect at once: the position read straight after it is the new one, the next step reads on
from there (so the sound wraps once a pass), it still plays at the end and no error reaches the
console."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, one_object_manifest, run_runner_env, soundgen_binary, temp_dir  # noqa: E402

STEPS = 1200

CREATE = """
.script seek_create
  callc audio_play_sound 0 0 b:0
  pop.v.v global.voice
  push.d 0
  pop.v.d global.steps
  push.d 0
  pop.v.d global.wrapped
  exit.e
"""

STEP = """
.script seek_step
  push.v global.steps
  push.d 1
  add.d.v
  pop.v.v global.steps
  callc audio_sound_get_track_position global.voice
  pop.v.v global.pos
  push.v global.wrapped
  push.d 1
  set.d.v eq
  bf fresh
  callc show_debug_message "next"
  popz.v
  push.v global.pos
  print
  push.d 0
  pop.v.d global.wrapped
fresh:
  push.v global.pos
  push.d 5.13
  set.d.v gt
  bf checked
  push.v global.pos
  push.d 5.1
  sub.d.v
  pop.v.v global.back
  callc audio_sound_set_track_position global.voice global.back
  popz.v
  callc show_debug_message "wrap"
  popz.v
  push.v global.steps
  print
  push.v global.back
  print
  callc audio_sound_get_track_position global.voice
  print
  push.d 1
  pop.v.d global.wrapped
checked:
  push.v global.steps
  push.d %d
  set.d.v lt
  bt more
  callc show_debug_message "end"
  popz.v
  callp audio_is_playing global.voice
  callc game_end
  popz.v
more:
  exit.e
""" % STEPS


def make_ogg(folder):
    """The game's chase music (5.33 s), written by the sound generator."""
    proc = subprocess.run([soundgen_binary(), folder], capture_output=True, text=True, check=True)
    path = os.path.join(folder, "snd_chase.ogg")
    if not os.path.exists(path):
        raise RuntimeError("the sound generator wrote no chase music: " + proc.stdout)
    return path


class StreamSeekTest(unittest.TestCase):
    def test_a_seek_of_a_decoding_voice_takes_effect_at_once(self):
        with temp_dir() as d:
            manifest = one_object_manifest("StreamSeek", [{"type": 0, "number": 0, "code": "seek_create"},
                                                          {"type": 3, "number": 0, "code": "seek_step"}],
                                           [CREATE, STEP])
            manifest["sounds"] = [{"name": "snd_music", "kind": 102, "data": make_ogg(d)}]
            game = build_game(d, manifest)
            code, out, err = run_runner_env(["-game", game], {}, cwd=d, timeout=300)
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            wraps = [(int(float(lines[i + 1])), float(lines[i + 2]), float(lines[i + 3]))
                     for i, line in enumerate(lines) if line == "wrap"]
            # 1,200 steps are at least 20 s of play: three passes or more.
            self.assertGreaterEqual(len(wraps), 2, out)
            # The mixer may have played on a little between the set and the read.
            for step, wanted, read in wraps:
                self.assertGreaterEqual(read, wanted - 0.001, out)
                self.assertLess(read, wanted + 0.25, out)
            # One wrap a pass: the step after a wrap reads on from the new position.
            after = [float(lines[i + 1]) for i, line in enumerate(lines) if line == "next"]
            self.assertEqual(len(after), len(wraps), out)
            for (step, wanted, read), position in zip(wraps, after):
                self.assertGreaterEqual(position, wanted - 0.02, out)
                self.assertLess(position, wanted + 1.0, out)
            self.assertEqual(lines[lines.index("end") + 1], "1", out)
            self.assertFalse([line for line in lines if line.startswith("Error")], out)


if __name__ == "__main__":
    unittest.main()
