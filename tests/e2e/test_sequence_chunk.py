"""Sequences of a builder-made game (the SEQN chunk): the builder's dump
gives back every track model, tag, resource, key field, event function and
moment it wrote, and the real runner loads the chunk; a track of an unknown
model fails the load with the malformed-chunk message."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, dump_game, run_runner, temp_dir  # noqa: E402

CURVE = {"channels": [{"name": "c", "type": 0, "iterations": 16, "points": [[0, 0, 0, 0, 0, 0], [1, 10, 0, 0, 0, 0]]}]}


def keyframe(frame, channel, **fields):
    return {"frame": frame, "length": 2, "stretch": False, "disabled": False,
            "channels": [dict(channel=channel, **fields)]}


# Every model with one keyframe of its own fields (the dump lists them all).
TRACKS = [
    {"model": "RealTrack", "name": "x", "interpolation": 1, "tags": [[1], [0, 3]],
     "resources": ["Other", CURVE],
     "keyframes": [keyframe(0, 0, value=2.5, curveIndex=-1),
                   keyframe(4, 1, value=0, curveIndex=0, curve=CURVE)]},
    {"model": "ColourTrack", "interpolation": 0, "keyframes": [keyframe(0, 0, colour=0xFF00FF00, curveIndex=-1)]},
    {"model": "AudioEffectTrack", "subType": 34, "keyframes": [keyframe(1, 0, value=0.5, curveIndex=-1)]},
    {"model": "GraphicTrack", "traits": 3, "creation": True, "keyframes": [keyframe(0, 0, sprite=4)],
     "tracks": [{"model": "GroupTrack", "tracks": [{"model": "BoolTrack",
                                                     "keyframes": [keyframe(0, 0, value=1)]}]}]},
    {"model": "InstanceTrack", "keyframes": [keyframe(0, 0, object=2)]},
    {"model": "ParticleTrack", "keyframes": [keyframe(0, 0, particle=1)]},
    {"model": "SpriteFramesTrack", "keyframes": [keyframe(0, 0, image=3)]},
    {"model": "SequenceTrack", "keyframes": [keyframe(0, 0, sequence=0)]},
    {"model": "AudioTrack", "keyframes": [keyframe(0, 0, sound=1, emitter=-1, mode=2)]},
    {"model": "TextTrack", "keyframes": [keyframe(0, 0, text="hello", wrap=1, alignment=0x201, font=-1)]},
    {"model": "StringTrack", "keyframes": [keyframe(0, 0, value="s")]},
    {"model": "ClipMaskTrack", "tracks": [{"model": "ClipMask_Mask"}, {"model": "ClipMask_Subject"}]},
]

SEQUENCE = {"name": "walk", "loopmode": 1, "playbackSpeed": 60, "playbackSpeedType": 1, "length": 10,
            "xorigin": 3, "yorigin": -4, "volume": 0.5,
            "messages": [{"frame": 9.5, "length": 0, "stretch": False, "disabled": False,
                          "channels": [{"channel": 0, "events": ["hi", None]}]}],
            "tracks": TRACKS,
            "events": [[3, "step_script"], [-1, "step_script"]],
            "moments": [{"frame": 2, "length": 0, "stretch": False, "disabled": False,
                         "channels": [{"channel": 0, "event": "step_script"}]}]}


def game(d):
    manifest = {"version": 15, "header": {"room_order": [0]},
                "code": [{"asm": ".script rc locals=0\n  callc game_end\n  popz.v\n  exit.e\n"
                                 ".script step_script locals=0\n  exit.e\n"}],
                "scripts": [{"name": "step_script", "code": "step_script"}],
                "curves": [CURVE],
                "sequences": [None, SEQUENCE],
                "objects": [{"name": "obj", "events": []}],
                "rooms": [{"name": "rm", "layers": [], "creation_code": "rc"}]}
    return build_game(d, manifest)


def close(test, got, wanted, path="sequence"):
    """The dump holds what the manifest gave (floats as written in f32)."""
    if isinstance(wanted, dict):
        for key, value in wanted.items():
            test.assertIn(key, got, path)
            close(test, got[key], value, path + "." + key)
    elif isinstance(wanted, list):
        test.assertEqual(len(got), len(wanted), path)
        for i, (g, w) in enumerate(zip(got, wanted)):
            close(test, g, w, "%s[%d]" % (path, i))
    elif isinstance(wanted, float):
        test.assertAlmostEqual(got, wanted, places=5, msg=path)
    else:
        test.assertEqual(got, wanted, path)


class SequenceChunkTest(unittest.TestCase):
    def test_sequences_round_trip_and_load(self):
        with temp_dir() as d:
            path = game(d)
            listing = dump_game(path)
            code, out, err = run_runner(["-game", path, "-noaudio"], cwd=d)
        content = [c["content"] for c in listing["chunks"] if c["tag"] == "SEQN"][0]
        self.assertIsNone(content["sequences"][0])
        close(self, content["sequences"][1], SEQUENCE)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("malformed", out + err)

    def test_a_track_of_an_unknown_model_fails_the_load(self):
        with temp_dir() as d:
            path = game(d)
            with open(path, "rb") as f:
                data = bytearray(f.read())
            at = data.index(b"GMColourTrack\0")
            data[at + 2:at + 8] = b"Colour"[::-1]
            with open(path, "wb") as f:
                f.write(data)
            code, out, err = run_runner(["-game", path, "-noaudio"], cwd=d)
        self.assertEqual(code, 1, out + err)
        self.assertIn("Game data: chunk SEQN is malformed", out + err)


if __name__ == "__main__":
    unittest.main()
