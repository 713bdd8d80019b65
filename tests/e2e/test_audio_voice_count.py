"""The voice count (audio_channel_num) changed in a builder-made game in the real runner while
sounds that decode as they play (kind 102) play, after a sync group's start failed part-way (its
tracks had taken decoder queues but never played) and after those sounds stopped: the voices of
the old count end, and every sound played afterwards plays, with no error but the sync group's own
and nothing from the sanitizers."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, one_object_manifest, run_runner_env, temp_dir  # noqa: E402
from test_audio_bad_input import write_wav  # noqa: E402
from test_audio_stream_seek import make_ogg  # noqa: E402
from test_transitions import count_up, when_equal  # noqa: E402

CREATE = """
.script count_create
  callc audio_channel_num 2
  popz.v
  push.d 0
  pop.v.d global.steps
  callc audio_play_sound 0 0 b:0
  pop.v.v global.first
  exit.e
"""


def at(step, body):
    label = "after_%d" % step
    return when_equal("steps", step, label) + body + label + ":\n"


def report(title, *lines):
    return '  callc show_debug_message "%s"\n  popz.v\n' % title + "".join("  %s\n" % line for line in lines)


STEP = (".script count_step\n" + count_up("steps")
        # Three tracks on two voices: the third gets none and the start gives the two back.
        + at(5, "  callc audio_create_sync_group b:0\n  pop.v.v global.group\n"
             + "  callc audio_play_in_sync_group global.group 0 0 0\n  popz.v\n" * 3
             + "  callc audio_start_sync_group global.group\n  popz.v\n")
        + at(15, "  callc audio_channel_num 1\n  popz.v\n"
             "  callc audio_play_sound 1 0 b:0\n  pop.v.v global.effect\n")
        + at(25, report("one voice", "callp audio_is_playing global.effect"))
        + at(30, "  callc audio_channel_num 3\n  popz.v\n"
             "  callc audio_play_sound 0 0 b:0\n  pop.v.v global.m1\n"
             "  callc audio_play_sound 0 0 b:0\n  pop.v.v global.m2\n"
             "  callc audio_play_sound 1 0 b:0\n  pop.v.v global.effect\n")
        + at(60, report("three voices", "callp audio_is_playing global.m1", "callp audio_is_playing global.m2",
                        "callp audio_is_playing global.effect")
             + "  callc audio_channel_num 2\n  popz.v\n")
        + at(62, report("stopped", "callp audio_is_playing global.m1", "callp audio_is_playing global.effect")
             + "  callc audio_play_sound 0 0 b:0\n  pop.v.v global.m3\n")
        + at(90, report("again", "callp audio_is_playing global.m3", "callp audio_is_playing global.first")
             + "  callc game_end\n  popz.v\n")
        + "  exit.e\n")


class VoiceCountTest(unittest.TestCase):
    def test_changing_the_voice_count_leaves_every_later_sound_playing(self):
        with temp_dir() as d:
            manifest = one_object_manifest("VoiceCount", [{"type": 0, "number": 0, "code": "count_create"},
                                                          {"type": 3, "number": 0, "code": "count_step"}],
                                           [CREATE, STEP])
            effect = write_wav(os.path.join(d, "effect.wav"), 48000, 96000)
            manifest["sounds"] = [{"name": "snd_music", "kind": 102, "data": make_ogg(d)},
                                  {"name": "snd_effect", "data": effect}]
            game = build_game(d, manifest)
            code, out, err = run_runner_env(["-game", game], {}, cwd=d, timeout=120)
            self.assertEqual(code, 0, out + err)
            self.assertNotIn("Sanitizer", err, err)
            lines = out.splitlines()

            def after(title, count):
                self.assertIn(title, lines, out)
                at = lines.index(title) + 1
                return lines[at:at + count]

            self.assertEqual(after("one voice", 1), ["1"], out)
            self.assertEqual(after("three voices", 3), ["1", "1", "1"], out)
            # The count change ends every voice of the old count.
            self.assertEqual(after("stopped", 2), ["0", "0"], out)
            self.assertEqual(after("again", 2), ["1", "0"], out)
            errors = [line for line in lines if line.startswith("Error") or "ERROR" in line]
            self.assertEqual(errors, ["Error: Failed to play sync group - could not acquire voice for channel"], out)


if __name__ == "__main__":
    unittest.main()
