"""Sounds given bad input in the real runner: option bit 33 decides whether a refused audio call
is a script error or a console line; a sound record without a name keeps its entry number; a WAV
whose sample rate the mixer cannot play is refused as a load failure; the voice count has a limit."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, one_object_manifest, run_runner_env, temp_dir  # noqa: E402
from test_transitions import count_up, when_equal  # noqa: E402

GAIN_OF_NO_SOUND = """
.script gain_create
  callc audio_sound_gain -4 1 0
  popz.v
  callc show_debug_message "after"
  popz.v
  callc game_end
  popz.v
  exit.e
"""


def write_wav(path, rate, frames=800):
    """A mono 16-bit WAV of a constant level whose "fmt " chunk states the given rate."""
    data = b"\x00\x20" * frames
    fmt = struct.pack("<HHIIHH", 1, 1, rate & 0xFFFFFFFF, (rate * 2) & 0xFFFFFFFF, 2, 16)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)
    return path


def sounds_of(d, rates):
    return [{"name": "snd_%d" % i, "data": write_wav(os.path.join(d, "s%d.wav" % i), rate)}
            for i, rate in enumerate(rates)]


def run(d, manifest, args=()):
    game = build_game(d, manifest)
    return run_runner_env(["-game", game] + list(args), {}, cwd=d)


class ThrowOnErrorTest(unittest.TestCase):
    def test_option_bit_33_decides_whether_a_refused_call_stops_the_game(self):
        cases = [
            # (flags, the game goes on)
            (0, False),
            (1 << 33, True),
        ]
        for flags, goes_on in cases:
            with self.subTest(flags=hex(flags)), temp_dir() as d:
                manifest = one_object_manifest("ThrowOnError", [{"type": 0, "number": 0, "code": "gain_create"}],
                                               [GAIN_OF_NO_SOUND])
                manifest["options"] = {"flags": flags}
                code, out, err = run(d, manifest)
                message = "Index did not map to an existing audio asset"
                self.assertIn(message, out + err)
                if goes_on:
                    self.assertEqual(code, 0, out + err)
                    self.assertIn("Error: " + message, out.splitlines(), out)
                    self.assertIn("after", out.splitlines(), out)
                else:
                    self.assertNotEqual(code, 0, out + err)
                    self.assertNotIn("after", out.splitlines(), out)


NAMES = """
.script names_create
  callp audio_get_name 0
  callp audio_get_name 1
  callp audio_get_name 2
  callp audio_exists 2
  callc game_end
  popz.v
  exit.e
"""

# Plays the four sounds, then reads whether each still plays 30 steps later.
RATES_CREATE = """
.script rates_create
  push.d 0
  pop.v.d global.steps
  callc show_debug_message "voices"
  popz.v
""" + "".join("""  callc audio_play_sound %d 0 b:0
  pop.v.v global.v%d
  push.v global.v%d
  print
""" % (i, i, i) for i in range(4)) + """  exit.e
"""

RATES_STEP = (".script rates_step\n" + count_up("steps") + when_equal("steps", 30, "more")
              + '  callc show_debug_message "playing"\n  popz.v\n'
              + "".join("  callp audio_is_playing global.v%d\n" % i for i in range(4))
              + "  callc game_end\n  popz.v\nmore:\n  exit.e\n")

CHANNELS = """
.script channels_create
  callc audio_channel_num 100000000
  popz.v
  callp audio_play_sound 0 0 b:0
  callc game_end
  popz.v
  exit.e
"""


class SoundRecordTest(unittest.TestCase):
    def test_a_sound_without_a_name_keeps_its_number(self):
        with temp_dir() as d:
            manifest = one_object_manifest("SoundNames", [{"type": 0, "number": 0, "code": "names_create"}],
                                           [NAMES])
            sounds = sounds_of(d, [8000, 8000, 8000])
            del sounds[1]["name"]
            manifest["sounds"] = sounds
            code, out, err = run(d, manifest)
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            self.assertIn("Error: sound entry without a name", lines, out)
            at = lines.index("snd_0")
            self.assertEqual(lines[at:at + 4], ["snd_0", "<undefined>", "snd_2", "1"], out)


class SampleRateTest(unittest.TestCase):
    def test_rates_the_mixer_cannot_play_are_load_failures(self):
        # (rate in the "fmt " chunk, loads)
        cases = [(0, False), (0x80000000, False), (10000000, False), (8000, True)]
        with temp_dir() as d:
            manifest = one_object_manifest("SampleRates", [{"type": 0, "number": 0, "code": "rates_create"},
                                                           {"type": 3, "number": 0, "code": "rates_step"}],
                                           [RATES_CREATE, RATES_STEP])
            manifest["sounds"] = sounds_of(d, [rate for rate, _ in cases])
            code, out, err = run(d, manifest)
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            failures = [line for line in lines if line == "Error: Failed to create AL buffer from file image"]
            self.assertEqual(len(failures), sum(1 for _, loads in cases if not loads), out)
            voices = lines[lines.index("voices") + 1:][:4]
            playing = lines[lines.index("playing") + 1:][:4]
            for (rate, loads), voice, plays in zip(cases, voices, playing):
                with self.subTest(rate=rate):
                    # A sound that loads has ended 30 steps later; one that did not load never played.
                    self.assertEqual(float(voice) >= 0, loads, out)
                    self.assertEqual(plays, "0", out)


class VoiceCountTest(unittest.TestCase):
    def test_the_voice_count_stops_at_its_limit(self):
        with temp_dir() as d:
            manifest = one_object_manifest("Channels", [{"type": 0, "number": 0, "code": "channels_create"}],
                                           [CHANNELS])
            manifest["sounds"] = sounds_of(d, [8000])
            code, out, err = run(d, manifest)
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            self.assertIn("Warning: 100000000 audio channels asked for; the limit is 4096", lines, out)
            self.assertIn("Setting audio channel count to 4096", lines, out)
            self.assertGreaterEqual(float(lines[lines.index("Setting audio channel count to 4096") + 1]), 0, out)


if __name__ == "__main__":
    unittest.main()
