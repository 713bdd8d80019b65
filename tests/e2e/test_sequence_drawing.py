"""Sequence elements drawn by the real runner offscreen.

- A clip mask whose mask part draws an 8 x 8 blue sprite and whose subject part a 16 x 16 red one:
  the saved window shows red only inside the mask, the background around it, and no blue anywhere
  (the mask writes the stencil, not colours).
- Nested and incomplete clip masks: a clip mask in a subject shows its subject only where both masks
  are; a clip mask without a subject draws nothing and leaves no state behind for the tracks after it.
- A particle track whose key changes from one particle asset to another: the system its drawing made
  for the first asset is destroyed and one of the second made in its place."""
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, run_runner_env, temp_dir  # noqa: E402
from test_layer_drawing import page_entry  # noqa: E402
from test_surfaces import read_png, show  # noqa: E402

WIDTH, HEIGHT = 64, 32
ELEMENT = (16, 8)
RED, BLUE = 0xFF0000FF, 0xFFFF0000  # texture fills are 0xAABBGGRR


def key(frame, length, **channel):
    return {"frame": frame, "length": length, "stretch": False, "disabled": False,
            "channels": [dict(channel=0, **channel)]}


def graphic(name, sprite):
    return {"model": "GraphicTrack", "name": name, "keyframes": [key(0, 10, sprite=sprite)]}


CLIP_SEQUENCE = {
    "name": "seq_clip", "loopmode": 1, "playbackSpeed": 1, "playbackSpeedType": 1, "length": 10,
    "xorigin": 0, "yorigin": 0, "volume": 1,
    "tracks": [{"model": "ClipMaskTrack", "name": "clip", "tracks": [
        {"model": "ClipMask_Mask", "name": "mask", "tracks": [graphic("hole", 0)]},
        {"model": "ClipMask_Subject", "name": "subject", "tracks": [graphic("picture", 1)]}]}],
}

SAVE = ("  push.v global.frames\n  push.d 1\n  add.d.v\n  pop.v.v global.frames\n"
        "  push.v global.frames\n  push.d 2\n  set.d.v eq\n  bf done\n"
        '  callc screen_save "frame.png"\n  popz.v\n  callc game_end\n  popz.v\ndone:\n')


GREEN = 0xFF00FF00

# Drawn in list order (the file lists them last first): a clip mask with a mask part only (draws
# nothing and leaves every state as it was), a clip mask whose subject is itself a clip mask of a
# 4 x 4 mask over the red sprite (red only where both masks are), then a green sprite moved 24 to
# the right by its position sub-track (drawn normally: no state of the masks is left behind).
NESTED_SEQUENCE = dict(CLIP_SEQUENCE, name="seq_nested", tracks=[
    {"model": "GraphicTrack", "name": "after", "keyframes": [key(0, 10, sprite=3)],
     "tracks": [{"model": "RealTrack", "name": "position", "subType": 14, "interpolation": 0,
                 "keyframes": [{"frame": 0, "length": 10, "stretch": False, "disabled": False,
                                "channels": [{"channel": 0, "value": 24, "curveIndex": -1},
                                             {"channel": 1, "value": 0, "curveIndex": -1}]}]}]},
    {"model": "ClipMaskTrack", "name": "outer", "tracks": [
        {"model": "ClipMask_Mask", "name": "mask", "tracks": [graphic("hole", 0)]},
        {"model": "ClipMask_Subject", "name": "subject", "tracks": [
            {"model": "ClipMaskTrack", "name": "inner", "tracks": [
                {"model": "ClipMask_Mask", "name": "mask", "tracks": [graphic("small", 2)]},
                {"model": "ClipMask_Subject", "name": "subject", "tracks": [graphic("picture", 1)]}]}]}]},
    {"model": "ClipMaskTrack", "name": "open", "tracks": [
        {"model": "ClipMask_Mask", "name": "mask", "tracks": [graphic("hole", 0)]}]},
])


def clip_game(d, sequence=CLIP_SEQUENCE):
    manifest = {
        "version": 15,
        "header": {"project": "SequenceDrawing", "room_order": [0], "window_width": WIDTH,
                   "window_height": HEIGHT, "last_instance_id": 100001},
        "code": [{"asm": ".script probe_gui locals=0\n" + SAVE + "  exit.e\n"
                         ".script init locals=0\n  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n  exit.e\n"}],
        "scripts": [{"name": "init", "code": "init"}], "globals": ["init"],
        "textures": [{"pixels": {"fill": BLUE}, "width": 8, "height": 8, "format": "png"},
                     {"pixels": {"fill": RED}, "width": 16, "height": 16, "format": "png"},
                     {"pixels": {"fill": BLUE}, "width": 4, "height": 4, "format": "png"},
                     {"pixels": {"fill": GREEN}, "width": 16, "height": 16, "format": "png"}],
        "page_entries": [page_entry(0, 0, 8, 8, 0), page_entry(0, 0, 16, 16, 1), page_entry(0, 0, 4, 4, 2),
                         page_entry(0, 0, 16, 16, 3)],
        "sprites": [{"name": "spr_hole", "width": 8, "height": 8, "frames": [0]},
                    {"name": "spr_picture", "width": 16, "height": 16, "frames": [1]},
                    {"name": "spr_small", "width": 4, "height": 4, "frames": [2]},
                    {"name": "spr_green", "width": 16, "height": 16, "frames": [3]}],
        "sequences": [sequence],
        "objects": [{"name": "obj_probe", "events": [{"type": 8, "number": 75, "code": "probe_gui"}]}],
        "rooms": [{"name": "rm", "width": WIDTH, "height": HEIGHT,
                   "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                   "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0, "instances": [100001]},
                              {"name": "Show", "id": 2, "type": 3, "depth": 100,
                               "assets": {"sequences": [{"name": "show", "sequence": 0,
                                                         "x": ELEMENT[0], "y": ELEMENT[1]}]}},
                              {"name": "Colour", "id": 3, "type": 1, "depth": 200,
                               "background": {"sprite": -1, "colour": 0xFF203040}}]}],
    }
    return build_game(d, manifest)


# Asset 0 is one burst template, asset 1 a stream template and that burst: a system made for asset 1
# has an emitter 1, one made for asset 0 has none.
PARTICLE_ASSETS = {
    "particle_emitters": {"entries": [
        {"name": "em_stream", "mode": 0, "number": 1, "interval_min": 1000, "interval_max": 1000},
        {"name": "em_burst", "mode": 1, "number": 5, "life_min": 500, "life_max": 500}]},
    "particle_systems": {"entries": [{"emitters": [1]}, {"emitters": [0, 1]}]},
}

PARTICLE_SEQUENCE = dict(CLIP_SEQUENCE, name="seq_particles", loopmode=0, tracks=[
    {"model": "ParticleTrack", "name": "fx", "keyframes": [key(0, 3, particle=0), key(3, 7, particle=1)]}])

# Each frame after the draw: "frame", then whether systems 0 and 1 exist and have an emitter 1.
REPORT = ('  callc show_debug_message "frame"\n  popz.v\n'
          + show("callc part_system_exists 0") + show("callc part_system_exists 1")
          + show("callc part_emitter_exists 0 1") + show("callc part_emitter_exists 1 1")
          + "  push.v global.frames\n  push.d 1\n  add.d.v\n  pop.v.v global.frames\n"
          + "  push.v global.frames\n  push.d 6\n  set.d.v eq\n  bf done\n  callc game_end\n  popz.v\ndone:\n")


def particle_game(d):
    manifest = {
        "version": 15,
        "header": {"project": "SequenceParticles", "room_order": [0], "last_instance_id": 100001},
        "code": [{"asm": ".script probe_gui locals=4\n" + REPORT + "  exit.e\n"
                         ".script init locals=0\n  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n  exit.e\n"}],
        "scripts": [{"name": "init", "code": "init"}], "globals": ["init"],
        "sequences": [PARTICLE_SEQUENCE],
        "objects": [{"name": "obj_probe", "events": [{"type": 8, "number": 75, "code": "probe_gui"}]}],
        "rooms": [{"name": "rm", "instances": [{"object": 0, "id": 100001, "x": 0, "y": 0}],
                   "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0, "instances": [100001]},
                              {"name": "Show", "id": 2, "type": 3, "depth": 100,
                               "assets": {"sequences": [{"name": "show", "sequence": 0}]}}]}],
        **PARTICLE_ASSETS,
    }
    return build_game(d, manifest)


class SequenceDrawingTest(unittest.TestCase):
    def test_a_particle_track_makes_its_system_anew_when_the_key_asset_changes(self):
        with temp_dir() as d:
            code, out, err = run_runner(["-game", particle_game(d), "-noaudio"], cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        frames = [tuple(lines[i + 1:i + 5]) for i, line in enumerate(lines) if line == "frame"]
        self.assertEqual(len(frames), 6, out)
        # One system at a time: first the one of asset 0 (no emitter 1), at the end the one of asset 1.
        for systems in (frames[0], frames[-1]):
            self.assertEqual(sorted(systems[:2]), ["0", "1"], out)
        first = 0 if frames[0][0] == "1" else 1
        last = 0 if frames[-1][0] == "1" else 1
        self.assertEqual(frames[0][2 + first], "0", out)
        self.assertEqual(frames[-1][2 + last], "1", out)

    def frame(self, sequence):
        """The second frame's window with the sequence on the layer."""
        with temp_dir() as d:
            code, out, err = run_runner_env(["-game", clip_game(d, sequence), "-noaudio"],
                                            {"XDG_DATA_HOME": os.path.join(d, "data")}, cwd=d)
            saved = glob.glob(os.path.join(d, "data", "**", "frame.png"), recursive=True)
            self.assertEqual(code, 0, out + err)
            self.assertEqual(len(saved), 1, out + err)
            width, height, rows = read_png(saved[0])
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        return rows

    def check(self, rows, colour_at):
        background = rows[0][0][:3]
        self.assertNotIn(background, [(255, 0, 0), (0, 255, 0), (0, 0, 255)])
        wrong = [(x, y, rows[y][x][:3]) for y in range(HEIGHT) for x in range(WIDTH)
                 if rows[y][x][:3] != (colour_at(x - ELEMENT[0], y - ELEMENT[1]) or background)]
        self.assertEqual(wrong, [], "%d pixels differ (x, y, got)" % len(wrong))

    def test_a_clip_mask_shows_its_subject_only_inside_its_mask(self):
        self.check(self.frame(CLIP_SEQUENCE), lambda x, y: (255, 0, 0) if 0 <= x < 8 and 0 <= y < 8 else None)

    def test_nested_and_incomplete_clip_masks_end_cleanly(self):
        def colour(x, y):
            if 0 <= x < 4 and 0 <= y < 4:
                return (255, 0, 0)
            if 24 <= x < 40 and 0 <= y < 16:
                return (0, 255, 0)
            return None
        self.check(self.frame(NESTED_SEQUENCE), colour)


if __name__ == "__main__":
    unittest.main()
