"""Skeleton sprites loaded in the background by sprite_add_ext in a builder-made game run by the real
runner offscreen: "hero.json" with its ".atlas" and page images (a PNG and a "RAW " image) beside it
reports the image-loaded event (60) with "status" 0, and the sprite it made poses: an instance shown
with it counts the frames of its animation and gets the skeleton's event in its Animation Event. A
skeleton whose ".atlas" is missing and one whose JSON is refused end with the failure event instead
of waiting for ever; a ".json" that is not there at all answers -1 at once with "status" -3."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_instance_builtins import call, show  # noqa: E402
from test_skeleton_sprites import SKELETON, raw_image  # noqa: E402
from test_sprite_loading import keep  # noqa: E402
from test_texture_loading import png_bytes  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, count_up, say, when_equal  # noqa: E402

STEP = (3, 0)
IMAGE_LOADED = (7, 60)
ANIMATION_EVENT = (OTHER, 59)

ATLAS = ("hero.png\nsize: 64, 32\nbody\n  xy: 3, 5\n  size: 32, 16\n\n"
         "arm.raw\nsize: 8, 8\narm\n  xy: 0, 0\n  size: 8, 8\n")


def async_game():
    g = Game("SkeletonAsyncLoad")
    start = ("  push.d 0\n  pop.v.d global.events\n  push.d 0\n  pop.v.d global.frames\n"
             + "  push.d 0\n  pop.v.d global.after\n"
             + keep("hero", '  callc sprite_add_ext "hero.json" 1 0 0 0\n')
             + keep("lost", '  callc sprite_add_ext "lost.json" 1 0 0 0\n')
             + keep("broken", '  callc sprite_add_ext "broken.json" 1 0 0 1\n')
             + say("ids") + show("real", "global.hero") + show("real", "global.lost")
             + show("real", "global.broken")
             + say("none") + show("sprite_add_ext", '"none.json"', 1, 0, 0, 0))
    event = ("  callp json_encode builtin.async_load\n" + count_up("events")
             + '  callc ds_map_find_value builtin.async_load "id"\n  pop.v.v global.done\n'
             + "  push.v global.done\n  push.v global.hero\n  set.v.v eq\n  bf nothero\n"
             + say("hero loaded") + show("sprite_exists", "global.hero")
             + show("sprite_get_number", "global.hero")
             + "  push.v global.hero\n  pop.v.v self.sprite_index\n"
             + show("real", "self.image_number")
             + "nothero:\n")
    step = (count_up("frames")
            + "  push.v global.events\n  push.d 4\n  set.d.v eq\n  bf counting\n" + count_up("after")
            + "counting:\n"
            + when_equal("after", 20, "wait") + say("done") + call("game_end")
            + "wait:\n" + when_equal("frames", 1200, "go") + say("gave up") + call("game_end") + "go:\n")
    obj = g.add_object("obj_async", {(OTHER, ROOM_START): start, IMAGE_LOADED: event, STEP: step,
                                     ANIMATION_EVENT: say("animation event")
                                     + "  callp json_encode builtin.event_data\n"})
    g.add_room("rm", [(obj, None)])
    return g


class SkeletonAsyncLoadTest(unittest.TestCase):
    def test_skeleton_files_loaded_in_the_background(self):
        with temp_dir() as d:
            game = async_game().build(d)
            files = {"hero.atlas": ATLAS.encode(), "hero.json": json.dumps(SKELETON).encode(),
                     "hero.png": png_bytes(16, 8, (0, 255, 0, 255)), "arm.raw": raw_image(4, 4),
                     "lost.json": json.dumps(SKELETON).encode(),
                     "broken.atlas": ATLAS.encode(),
                     "broken.json": b'{"bones": [{"name": "a"}, {"name": "b", "parent": "nope"}]}'}
            for name, data in files.items():
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
            code, out, err = run_runner_env(["-game", game], {"XDG_DATA_HOME": d}, cwd=d)
        everything = out + err
        self.assertEqual(code, 0, everything)
        self.assertIn("done", out, everything)
        self.assertNotIn("gave up", out, everything)
        self.assertNotIn("LeakSanitizer", err)
        lines = out.splitlines()
        # The background load's error line may come between any two lines of the game's own, in
        # whatever order the threads get there: the game's lines are read in order without it.
        self.assertIn("Error: Parent bone not found: nope", lines, everything)
        lines = [line for line in lines if not line.startswith("Error: ")]
        ids = lines[lines.index("ids") + 1:lines.index("ids") + 4]
        hero, lost, broken = (int(i) for i in ids)
        self.assertTrue(0 <= hero < lost < broken, ids)
        self.assertEqual(lines[lines.index("none") + 1], "ref sprite -1", everything)
        # Nothing of the load at once is printed; the refused JSON prints the reader's error.
        self.assertNotIn("First region name", out, everything)
        events = [json.loads(line) for line in lines if line.startswith('{"')
                  and "filename" in json.loads(line)]
        by_name = {e["filename"]: e for e in events}
        self.assertEqual(len(events), 4, everything)
        self.assertEqual(by_name["hero.json"], {"filename": "hero.json", "id": hero, "http_status": 200,
                                                "status": 0}, everything)
        # A missing ".atlas" and a refused JSON: the failure event, the sprite left empty.
        self.assertEqual((by_name["lost.json"]["id"], by_name["lost.json"]["status"]), (lost, -4), everything)
        self.assertEqual((by_name["broken.json"]["id"], by_name["broken.json"]["status"]), (broken, -4),
                         everything)
        self.assertEqual((by_name["none.json"]["id"], by_name["none.json"]["status"]), (-1, -3), everything)
        loaded = lines.index("hero loaded")
        # A skeleton sprite; its 1-second animation counts 30 frames at the sprite's 30 a second.
        self.assertEqual(lines[loaded + 1:loaded + 4], ["1", "2147483647", "30"], everything)
        poses = [json.loads(lines[i + 1]) for i, line in enumerate(lines) if line == "animation event"]
        self.assertEqual(poses, [{"name": "hit", "track": 0, "integer": 4, "float": 2.5, "string": "bang"}],
                         everything)


if __name__ == "__main__":
    unittest.main()
