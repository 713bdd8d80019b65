"""The audio engine in the real runner: it starts while the game is prepared (the main bus and new
buses are structs), mixes into SDL's output device every frame and stops at the end; under
-noaudio it never starts, no output device opens and the bus built-ins give undefined."""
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
  callp typeof builtin.audio_bus_main
  callc audio_bus_create
  pop.v.v global.bus
  callp typeof global.bus
  exit.e
"""

STEP = """
.script audio_step_event
  push.v global.frames
  push.d 1
  add.d.v
  pop.v.v global.frames
  push.v global.frames
  push.d 10
  set.d.v lt
  bt more
  callc game_end
  popz.v
more:
  exit.e
"""


def write_wav(path, frames=4410):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(b"\x10\x00" * frames)


def run_game(d, args):
    write_wav(os.path.join(d, "tone.wav"))
    game = build_game(d, {
        "header": {"project": "AudioRuntime", "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": CREATE}, {"asm": STEP}],
        "sounds": [{"name": "snd_tone", "data": os.path.join(d, "tone.wav")}],
        "objects": [{"name": "obj_audio", "persistent": False,
                     "events": [{"type": 0, "number": 0, "code": "audio_create_event"},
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


class AudioRuntimeTest(unittest.TestCase):
    def test_the_engine_runs_from_preparation_to_the_end(self):
        cases = [
            # (arguments, bus results, whether the output device opened)
            ([], ["struct", "struct"], True),
            (["-noaudio"], ["undefined", "undefined"], False),
        ]
        for args, buses, opened in cases:
            with self.subTest(args=args), temp_dir() as d:
                code, out, err, output = run_game(d, args)
                self.assertEqual(code, 0, out + err)
                lines = out.splitlines()
                self.assertIn("Audio_Init()", lines)
                self.assertEqual([line for line in lines if line in ("struct", "undefined")], buses, out)
                self.assertNotIn("Prevented call into an uninitialised vval", out + err)
                self.assertEqual(os.path.exists(output) and os.path.getsize(output) > 0, opened, out + err)


if __name__ == "__main__":
    unittest.main()
