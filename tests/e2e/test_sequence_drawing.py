"""Sequence elements drawn by the real runner offscreen.

- A clip mask whose mask part draws an 8 x 8 blue sprite and whose subject part a 16 x 16 red one:
  the saved window shows red only inside the mask, the background around it, and no blue anywhere
  (the mask writes the stencil, not colours).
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

WIDTH, HEIGHT = 48, 32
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


def clip_game(d):
    manifest = {
        "version": 15,
        "header": {"project": "SequenceDrawing", "room_order": [0], "window_width": WIDTH,
                   "window_height": HEIGHT, "last_instance_id": 100001},
        "code": [{"asm": ".script probe_gui locals=0\n" + SAVE + "  exit.e\n"
                         ".script init locals=0\n  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n  exit.e\n"}],
        "scripts": [{"name": "init", "code": "init"}], "globals": ["init"],
        "textures": [{"pixels": {"fill": BLUE}, "width": 8, "height": 8, "format": "png"},
                     {"pixels": {"fill": RED}, "width": 16, "height": 16, "format": "png"}],
        "page_entries": [page_entry(0, 0, 8, 8, 0), page_entry(0, 0, 16, 16, 1)],
        "sprites": [{"name": "spr_hole", "width": 8, "height": 8, "frames": [0]},
                    {"name": "spr_picture", "width": 16, "height": 16, "frames": [1]}],
        "sequences": [CLIP_SEQUENCE],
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

    def test_a_clip_mask_shows_its_subject_only_inside_its_mask(self):
        with temp_dir() as d:
            code, out, err = run_runner_env(["-game", clip_game(d), "-noaudio"],
                                            {"XDG_DATA_HOME": os.path.join(d, "data")}, cwd=d)
            saved = glob.glob(os.path.join(d, "data", "**", "frame.png"), recursive=True)
            self.assertEqual(code, 0, out + err)
            self.assertEqual(len(saved), 1, out + err)
            width, height, rows = read_png(saved[0])
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        background = rows[0][0][:3]
        self.assertNotEqual(background, (255, 0, 0))
        x0, y0 = ELEMENT
        wrong = []
        for y in range(HEIGHT):
            for x in range(WIDTH):
                inside = x0 <= x < x0 + 8 and y0 <= y < y0 + 8
                expected = (255, 0, 0) if inside else background
                if rows[y][x][:3] != expected:
                    wrong.append((x, y, rows[y][x][:3], expected))
        self.assertEqual(wrong, [], "%d pixels differ (x, y, got, expected)" % len(wrong))


if __name__ == "__main__":
    unittest.main()
