"""The scripted scene in the real game's stage room, run unpaced by the probe runner with its three
props, its background layer and its hidden tile layer: the long wait of its alarm, then the beats
of 64 steps (the background blended to black and the hidden layer shown, three palette entries
switched, the last prop started on the 36th beat, the closing sound three times from the 41st) and
the game-over banner asked for once the last prop shows frame 6."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_content_game, game_manifest, run_game_probe, temp_dir  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCENE, PROP, SECOND_PROP, LAST_PROP, HUD, PALETTE = 0, 5, 11, 17, 25, 34
BACKGROUND_LAYER, HIDDEN_LAYER = 11, 12
# The props show the 27-image card font, so the last one reaches image 6.
PROP_SPRITE = 34
DELAY = 5280


def scene_manifest():
    m = game_manifest()
    room = m["rooms"][1]
    for n, obj in enumerate((SCENE, PROP, SECOND_PROP, LAST_PROP)):
        if obj != SCENE:
            m["objects"][obj]["sprite"] = PROP_SPRITE
        room["instances"].append({"x": 200 + 40 * n, "y": 300, "object": obj, "id": 100060 + n})
        room["layers"][0]["instances"].append(100060 + n)
    room["layers"].append({"name": "Backgrounds_1", "id": BACKGROUND_LAYER, "type": 1, "depth": 500,
                           "background": {"sprite": -1, "colour": 0xFFFFFFFF}})
    room["layers"].append({"name": "TileHide", "id": HIDDEN_LAYER, "type": 2, "depth": 90, "visible": False,
                           "instances": []})
    return m


def run(test, items, frames):
    with temp_dir() as d:
        game = build_content_game(d, scene_manifest(), collision_files=True)
        code, out, err, values = run_game_probe(["-game", game], items, frames, cwd=d, timeout=1200)
    test.assertEqual(code, 0, out[-3000:] + err[-3000:])
    return values


def each(frames, *reads):
    return ["@%d:%s" % (f, r) for f in frames for r in reads]


def elements(text):
    return [e.strip() for e in text.strip("[ ]").split(",")]


class SceneTest(unittest.TestCase):
    def test_the_scene_waits_for_its_alarm_then_plays_its_beats_to_the_banner(self):
        element = "call.layer_background_get_id(%d)" % BACKGROUND_LAYER
        first = run(self, ["@1:" + element], 1)[1][element]
        blend = "call.layer_background_get_blend(%s)" % first.split()[-1]
        # The alarm fires 5280 steps after the scene's Create, on the step that is the scene's first
        # running one (k = 1). The stage room starts after the start-up room's first frame or before
        # it: the reads are taken for both, and the frame on which doEvent turns true picks one.
        starts = (DELAY - 1, DELAY)

        row, timer = "%d.rowIndex" % SCENE, "%d.stateTimer" % SCENE
        visible = "call.layer_get_visible(%d)" % HIDDEN_LAYER
        reads = [row, timer, visible, blend, "%d.IndexType1" % PALETTE, "%d.soundWait" % SCENE,
                 "%d.GameOverShow" % HUD, "%d.Obj_AnimDuration" % PROP, "%d.Obj_AnimDuration" % SECOND_PROP,
                 "%d.Obj_AnimDuration" % LAST_PROP, "%d.image_index" % LAST_PROP, "%d.doEvent" % SCENE,
                 "call.audio_is_playing(0)"]
        ks = [0, 1, 2, 63, 64, 65, 127, 128, 192, 256, 320, 2303, 2304, 2305, 2367, 2368, 2623, 2624]
        last = 2624 + 300
        items = (each([1], "%d.doEvent" % SCENE, "%d.rowIndex" % SCENE, "%d.sound" % SCENE, visible, blend)
                 + each(sorted({s + k for s in starts for k in ks}), *reads)
                 + each(range(starts[0] + 2500, starts[1] + last + 1), "%d.GameOverShow" % HUD,
                        "%d.image_index" % LAST_PROP, "%d.soundWait" % SCENE))
        v = run(self, items, starts[1] + last)
        start = next(s for s in starts if v[s + 1]["%d.doEvent" % SCENE] == "1")

        def frame(k):
            return start + k
        at = {k: v[frame(k)] for k in ks}
        self.assertEqual([v[1]["%d.doEvent" % SCENE], v[1]["%d.rowIndex" % SCENE], v[1]["%d.sound" % SCENE],
                          v[1][visible]], ["0", "-1", "-4", "0"])
        self.assertEqual([at[0]["%d.doEvent" % SCENE], at[1]["%d.doEvent" % SCENE]], ["0", "1"])
        # From the first running step the two props run through their images.
        self.assertEqual([at[0]["%d.Obj_AnimDuration" % PROP], at[1]["%d.Obj_AnimDuration" % PROP],
                          at[1]["%d.Obj_AnimDuration" % SECOND_PROP]][1:], ["58", "64"])
        self.assertEqual([at[k][timer] for k in (1, 2, 63, 64, 65)], ["1", "2", "63", "0", "1"])
        # k = 64: the first beat darkens the background and shows the hidden layer.
        self.assertEqual([at[k][row] for k in (63, 64)], ["-1", "10"])
        self.assertEqual([at[63][visible], at[64][visible]], ["0", "1"])
        self.assertNotEqual(at[63][blend], "0")
        self.assertEqual(at[64][blend], "0")
        # k = 128, 192, 256: palette 0's entries 10, 11, 12 go to colour row 2; later beats only count.
        self.assertEqual([at[k][row] for k in (127, 128, 192, 256, 320)], ["10", "11", "12", "13", "14"])
        indices = {k: elements(at[k]["%d.IndexType1" % PALETTE]) for k in (127, 128, 192, 256, 320)}
        self.assertNotIn("2", indices[127][10:11])
        self.assertEqual(indices[128][10], "2")
        self.assertEqual(indices[192][11], "2")
        self.assertEqual(indices[256][12], "2")
        self.assertEqual(indices[320], indices[256])
        # k = 2304: row 45, and the last prop starts at 48 steps an image, only then.
        self.assertEqual([at[k][row] for k in (2303, 2304, 2367, 2368)], ["44", "45", "45", "46"])
        self.assertNotEqual(at[2303]["%d.Obj_AnimDuration" % LAST_PROP], "48")
        self.assertEqual(at[2304]["%d.Obj_AnimDuration" % LAST_PROP], "48")
        # k = 2624: row 50, the closing sound starts; it is started three times in all.
        self.assertEqual([at[2623]["%d.soundWait" % SCENE], at[2624]["%d.soundWait" % SCENE]], ["0", "1"])
        self.assertEqual(at[2624]["call.audio_is_playing(0)"], "1")
        tail = range(frame(2500), frame(last) + 1)
        self.assertEqual(v[frame(last)]["%d.soundWait" % SCENE], "3")
        waits = [int(v[f]["%d.soundWait" % SCENE]) for f in tail]
        self.assertEqual(waits, sorted(waits))
        # The banner is asked for from the first frame on which the last prop shows image 6.
        shown = [f for f in tail if v[f]["%d.GameOverShow" % HUD] == "1"]
        six = [f for f in tail if v[f]["%d.image_index" % LAST_PROP] == "6"]
        self.assertTrue(six)
        self.assertEqual(shown[0], six[0])
        self.assertEqual(shown, list(range(six[0], frame(last) + 1)))


if __name__ == "__main__":
    unittest.main()
