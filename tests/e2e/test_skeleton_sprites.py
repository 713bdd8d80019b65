"""Skeleton sprites added at run time in a builder-made game run by the real runner offscreen:
sprite_add of a ".json" file with its ".atlas" and a "RAW " page image beside it prints the first
region, the first page (at the image's own size) and the default skin; a broken skeleton text prints
the reader's error and a missing one gives -1. An instance showing the skeleton sprite is posed as it
is drawn: its Animation Update event runs, and the skeleton's event reaches its Animation Event with
event_data, which is -1 again afterwards."""
import json
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_instance_builtins import call, show  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, count_up, say, when_equal  # noqa: E402

STEP = (3, 0)
ANIMATION_UPDATE = (OTHER, 58)
ANIMATION_EVENT = (OTHER, 59)

ATLAS = "hero.png\nsize: 64, 32\nbody\n  xy: 3, 5\n  size: 32, 16\narm\nbounds:40,0,8,8\n"
SKELETON = {
    "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10, "rotation": 90}],
    "slots": [{"name": "body", "bone": "root", "attachment": "body"},
              {"name": "arm", "bone": "arm", "attachment": "arm"}],
    "skins": [{"name": "default", "attachments": {"body": {"body": {"width": 32, "height": 16}},
                                                  "arm": {"arm": {"width": 8, "height": 8}}}}],
    "events": {"hit": {"int": 4, "string": "bang"}},
    "animations": {"swing": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 90}]}},
                             "events": [{"time": 0.1, "name": "hit", "float": 2.5}]}},
}


def raw_image(width, height):
    """A page image used undecoded: "RAW ", width, height, a spare word, then RGBA pixels."""
    return b"RAW " + struct.pack("<III", width, height, 0) + bytes([255, 0, 0, 255]) * (width * height)


def skeleton_game():
    g = Game("SkeletonSprites")
    start = (say("hero")
             + "  callc sprite_add \"hero.json\" 1 0 0 0 0\n  pop.v.v global.hero\n"
             + show("sprite_exists", "global.hero")
             + say("broken") + show("sprite_add", '"broken.json"', 1, 0, 0, 0, 0)
             + say("missing") + show("sprite_add", '"missing.json"', 1, 0, 0, 0, 0)
             + "  push.d 0\n  pop.v.d global.frames\n  push.d 0\n  pop.v.d global.updates\n"
             + "  push.v global.hero\n  pop.v.v self.sprite_index\n")
    step = (count_up("frames") + when_equal("frames", 10, "go") + show("real", "global.updates")
            + show("real", "builtin.event_data") + say("done") + call("game_end") + "go:\n")
    event = (say("animation event") + "  callp json_encode builtin.event_data\n")
    obj = g.add_object("obj_skeletons", {(OTHER, ROOM_START): start, STEP: step,
                                         ANIMATION_UPDATE: count_up("updates"), ANIMATION_EVENT: event})
    g.add_room("rm", [(obj, None)])
    return g


class SkeletonSpritesTest(unittest.TestCase):
    def test_skeleton_files_added_at_run_time(self):
        with temp_dir() as d:
            game = skeleton_game().build(d)
            files = {"hero.atlas": ATLAS.encode(), "hero.json": json.dumps(SKELETON).encode(),
                     "hero.png": raw_image(128, 64), "broken.atlas": ATLAS.encode(),
                     "broken.json": b'{"bones": [{"name": "a"}, {"name": "b", "parent": "nope"}]}',
                     "broken.png": raw_image(2, 2)}
            for name, data in files.items():
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
            code, out, err = run_runner_env(["-game", game], {"XDG_DATA_HOME": d}, cwd=d)
        everything = out + err
        self.assertEqual(code, 0, everything)
        self.assertIn("done", out, everything)
        self.assertNotIn("LeakSanitizer", err)
        lines = out.splitlines()
        hero = lines.index("hero")
        self.assertEqual(lines[hero + 1:hero + 4], [
            "First region name: body, x: 3, y: 5",
            "First page name: hero.png, size: 128, 64",
            "Default skin name: default",
        ], everything)
        self.assertEqual(lines[hero + 4], "1", everything)
        broken = lines.index("broken")
        self.assertIn("Error: Parent bone not found: nope", lines[broken + 1:broken + 4], everything)
        self.assertEqual(lines[lines.index("missing") + 1], "ref sprite -1", everything)
        # The event at 0.1 s (frame 3 at the sprite's 30 frames a second) fires once.
        events = [json.loads(lines[i + 1]) for i, line in enumerate(lines) if line == "animation event"]
        self.assertEqual(events, [{"name": "hit", "track": 0, "integer": 4, "float": 2.5, "string": "bang"}],
                         everything)
        done = lines.index("done")
        self.assertGreater(int(lines[done - 2]), 5, everything)  # posed nearly every frame
        self.assertEqual(lines[done - 1], "-1", everything)


if __name__ == "__main__":
    unittest.main()
