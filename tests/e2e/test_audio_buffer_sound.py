"""Buffer sounds in the real runner: a sound made from a game buffer is a sound reference that the
library knows and frees once; while a buffer sound reads a buffer the buffer cannot be deleted, and
it can once every sound made from it is freed. Each refused argument raises its own runtime error,
checked in a fixed order (a grow buffer is named even when every other argument is wrong)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

# A fixed buffer of 25 bytes, all written, and an empty one (global.empty).
SETUP = """
.script buffer_sound_event locals=1
  callc buffer_create 25 0 1
  pop.v.v global.b
  callc buffer_fill global.b 0 1 128 25
  popz.v
  callc buffer_create 25 0 1
  pop.v.v global.empty
  callc buffer_create 25 1 1
  pop.v.v global.grow
  callc buffer_fill global.grow 0 1 128 25
  popz.v
"""

MAIN = SETUP + """
  callc audio_create_buffer_sound global.b 1 8000 0 25 0
  pop.v.v global.s1
  callc audio_create_buffer_sound global.b 4 48000 4 20 1
  pop.v.v global.s2
  callc show_debug_message "made"
  popz.v
  callp typeof global.s1
  callp audio_exists global.s1
  callp audio_exists global.s2
  callc show_debug_message "freed"
  popz.v
  callp audio_free_buffer_sound global.s1
  callp audio_free_buffer_sound global.s1
  callc show_debug_message "in use"
  popz.v
  callc buffer_delete global.b
  popz.v
  callc show_debug_message "not reached"
  popz.v
  exit.e
"""

RELEASED = SETUP + """
  callc audio_create_buffer_sound global.b 1 8000 0 25 0
  pop.v.v global.s1
  callc show_debug_message "released"
  popz.v
  callp audio_free_buffer_sound global.s1
  callc buffer_delete global.b
  popz.v
  callp buffer_exists global.b
  callc game_end
  popz.v
  exit.e
"""

NAME = "audio_create_buffer_sound: "
# (arguments after the buffer variable, message)
REFUSALS = [
    ("global.grow 9 1 -1 0 7", NAME + "unsupported buffer type (buffer_grow)"),
    ("99 1 8000 0 25 0", NAME + "invalid buffer id: 99"),
    ("global.empty 1 8000 0 25 0", NAME + "buffer with index 1 is empty"),
    ("global.b 2 8000 0 25 0", NAME + "unsupported format (use buffer_u8 or buffer_s16)"),
    ("global.b 1 7999 0 25 0", NAME + "unsupported sample rate (use a value between 8kHz and 48kHz)"),
    ("global.b 1 48001 0 25 0", NAME + "unsupported sample rate (use a value between 8kHz and 48kHz)"),
    ("global.b 1 8000 -1 25 0", NAME + "offset cannot be a negative value"),
    ("global.b 1 8000 10 20 0",
     NAME + "not enough data in buffer to create sound with offset 10 length 20"),
    ("global.b 1 8000 0 25 3", NAME + "channels should be audio_mono, audio_stereo, or audio_3d"),
    ("global.b 1 8000 0 0 0", NAME + "length must be greater than zero"),
]


def refusal_script(arguments):
    return SETUP + """
  callc audio_create_buffer_sound %s
  pop.v.v global.s
  callc show_debug_message "not reached"
  popz.v
  exit.e
""" % arguments


def run_game(d, script, args=()):
    game = build_game(d, {
        "header": {"project": "AudioBufferSound", "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": script}],
        "objects": [{"name": "obj", "persistent": False,
                     "events": [{"type": 0, "number": 0, "code": "buffer_sound_event"}]}],
        "rooms": [{"name": "rm", "persistent": False,
                   "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                   "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                               "instances": [100001]}]}],
    })
    return run_runner_env(["-game", game] + list(args), {}, cwd=d)


class AudioBufferSoundTest(unittest.TestCase):
    def test_a_buffer_sound_holds_its_buffer_until_freed(self):
        with temp_dir() as d:
            code, out, err = run_game(d, MAIN)
            lines = out.splitlines()
            made = lines.index("made")
            self.assertEqual(lines[made + 1:made + 4], ["ref", "1", "1"], out)
            freed = lines.index("freed")
            self.assertEqual(lines[freed + 1], "1", out)
            # The second free is refused by the library: an error line, then false.
            rest = lines[freed + 2:lines.index("in use")]
            self.assertEqual(rest[-1], "0", out)
            self.assertTrue(any(line.startswith("Error: ") for line in rest), out)
            # The second buffer sound still reads the buffer.
            self.assertIn("Cannot delete buffer, it's in use by 1 others", out + err)
            self.assertNotIn("not reached", lines, out)
            self.assertNotEqual(code, 0, out + err)

            code, out, err = run_game(d, RELEASED)
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            released = lines.index("released")
            self.assertEqual(lines[released + 1:released + 3], ["1", "0"], out)

    def test_refused_arguments_raise_their_errors_in_order(self):
        for arguments, message in REFUSALS:
            with self.subTest(arguments=arguments), temp_dir() as d:
                code, out, err = run_game(d, refusal_script(arguments))
                self.assertIn(message, out + err)
                self.assertNotIn("not reached", out.splitlines(), out)
                self.assertNotEqual(code, 0, out + err)

    def test_no_audio_gives_the_refused_reference_silently(self):
        script = SETUP + """
  callc audio_create_buffer_sound 99 1 8000 0 25 0
  pop.v.v global.s
  callc show_debug_message "made"
  popz.v
  callp audio_free_buffer_sound global.s
  callc game_end
  popz.v
  exit.e
"""
        with temp_dir() as d:
            code, out, err = run_game(d, script, ["-noaudio"])
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            self.assertEqual(lines[lines.index("made") + 1], "0", out)
            self.assertNotIn("invalid buffer id", out + err)


if __name__ == "__main__":
    unittest.main()
