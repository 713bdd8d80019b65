"""Input recording and playback in builder-made games run by the real runner offscreen: a run with
-record whose step presses and releases a key through keyboard_key_press (and draws an extra random
number while the key is held), played back with -playback by a run that presses nothing, prints the
same keyboard_check results and random numbers; the in-game recording (zrc_record_input_playback,
zrc_save_input_playback, zrc_input_playback) restores the random generator's state and ends with the
system event "ReplayPlaybackStopped"; a recording of another version is refused with its message."""
import json
import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402
from test_transitions import Game, count_up, say, when_equal  # noqa: E402

STEP, OTHER = 3, 7
KEY = 65
PROJECT = "Recording"


def call(name, *args):
    return "  callc %s %s\n  popz.v\n" % (name, " ".join(str(a) for a in args))


def pressing_step(last_frame, at_end=""):
    """Step: when global.press is 1, press the key at frame 2 and release it at frame 5; print the
    key's state and a random number each frame; at last_frame run at_end and end the game."""
    return (count_up("frames")
            + when_equal("press", 1, "no_press")
            + when_equal("frames", 2, "no_down") + call("keyboard_key_press", KEY) + "no_down:\n"
            + when_equal("frames", 5, "no_up") + call("keyboard_key_release", KEY) + "no_up:\n"
            + "no_press:\n"
            # A held key draws one more random number, so the numbers follow the keys.
            + "  callc keyboard_check %d\n  pop.v.v global.k\n" % KEY
            + when_equal("k", 1, "no_draw") + call("irandom", 10) + "no_draw:\n"
            + say("frame")
            + "  callp keyboard_check %d\n  callp keyboard_check_pressed %d\n" % (KEY, KEY)
            + "  callp keyboard_check_released %d\n  callp irandom 1000\n" % KEY
            + when_equal("frames", last_frame, "go_on") + at_end + call("game_end") + "go_on:\n")


def build(folder, creation, step, other=None):
    g = Game(PROJECT)
    events = {(STEP, 0): step}
    if other is not None:
        events[(OTHER, 75)] = other
    obj = g.add_object("obj_player", events)
    g.add_room("rm", [(obj, None)], creation="  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n" + creation)
    return g.build(folder)


def frames(out):
    """The printed values of each frame, after the 'frame' marker lines."""
    lines = out.splitlines()
    result = []
    for n, line in enumerate(lines):
        if line == "frame":
            result.append(lines[n + 1:n + 5])
    return result


def press(value):
    return "  push.d %d\n  conv.d.v\n  pop.v.v global.press\n" % value


class InputRecordingTest(unittest.TestCase):
    def run_game(self, folder, game, args, data):
        code, out, err = run_runner_env(["-game", game] + args, {"XDG_DATA_HOME": data}, cwd=folder)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        return out

    def test_a_recorded_run_plays_back_without_its_key_presses(self):
        with temp_dir() as d:
            record = os.path.join(d, "input.rec")
            data = os.path.join(d, "data")
            recorded = self.run_game(d, build(d, press(1), pressing_step(8)), ["-record", record], data)
            with open(record, "rb") as f:
                size = len(f.read())
            played = self.run_game(d, build(d, press(0), pressing_step(8)), ["-playback", record], data)
            live = self.run_game(d, build(d, press(0), pressing_step(8)), [], data)
        rows = frames(recorded)
        self.assertEqual(len(rows), 8, recorded)
        # One record of 5,146 bytes per step.
        self.assertEqual(size % 5146, 0)
        self.assertGreaterEqual(size // 5146, 8)
        held = [row[0] for row in rows]
        self.assertEqual(held, ["0", "0", "1", "1", "1", "0", "0", "0"], recorded)
        self.assertEqual([row[1] for row in rows][2], "1")
        self.assertEqual([row[2] for row in rows][5], "1")
        self.assertEqual(frames(played), rows, played)
        # Without the recording nothing is pressed, and the numbers differ once the key was held.
        self.assertEqual([row[0] for row in frames(live)], ["0"] * 8)
        self.assertNotEqual([row[3] for row in frames(live)], [row[3] for row in rows])

    def test_an_in_game_recording_restores_the_random_state_and_reports_its_end(self):
        seeded = "  callc randomise\n  popz.v\n"
        with temp_dir() as d:
            data = os.path.join(d, "data")
            recording = build(d, press(1) + seeded + call("zrc_record_input_playback", 4),
                              pressing_step(8, call("zrc_save_input_playback", '"keys.rec"')))
            recorded = self.run_game(d, recording, [], data)
            saved = os.path.join(data, PROJECT, "keys.rec")
            with open(saved, "rb") as f:
                raw = zlib.decompress(f.read())
            # The audio system's status comes first (after the first room started); the replay's
            # end ends the game.
            stopped = ("  callp json_encode builtin.async_load\n"
                       + "  callc ds_map_exists builtin.async_load \"type\"\n  pop.v.v global.replay\n"
                       + when_equal("replay", 1, "not_replay") + call("game_end") + "not_replay:\n")
            playing = build(d, press(0) + seeded + call("zrc_input_playback", '"keys.rec"'),
                            pressing_step(30), stopped)
            played = self.run_game(d, playing, [], data)
        # Version, the generator's 18 words, header value, 8 frames, flags, the name, then 8
        # keyboard frames of 3,092 bytes.
        self.assertEqual(struct.unpack_from("<i", raw, 0)[0], 20817)
        self.assertEqual(struct.unpack_from("<ii", raw, 4 * 19), (0, 8))
        self.assertEqual(struct.unpack_from("<i", raw, 4 * 21)[0], 4)
        self.assertEqual(len(raw), 4 * 22 + 1 + 8 * 3092)
        self.assertIn("Found input playback of 8 frames ", played)
        rows = frames(recorded)
        self.assertEqual(frames(played)[:8], rows, played)
        self.assertIn("Ending playback as we have reached the end of the buffer %d" % len(raw), played)
        events = [json.loads(line) for line in played.splitlines() if line.startswith("{")]
        self.assertEqual(events, [{"event_type": "audio_system_status", "status": "available"},
                                  {"type": "ReplayPlaybackStopped"}], played)

    def test_a_recording_of_another_version_is_refused(self):
        with temp_dir() as d:
            data = os.path.join(d, "data")
            with open(os.path.join(d, "old.rec"), "wb") as f:
                f.write(zlib.compress(struct.pack("<i", 20816) + bytes(100)))
            game = build(d, press(0) + call("zrc_input_playback", '"old.rec"')
                         + call("zrc_input_playback", '"missing.rec"'), pressing_step(3))
            out = self.run_game(d, game, [], data)
        self.assertIn("Version mismatch in input playback 20816 to 20817 \n", out)
        self.assertIn("Unable to load file unable to playback input missing.rec\n", out)
        self.assertNotIn("Found input playback", out)


if __name__ == "__main__":
    unittest.main()
