"""The camera controller of the real game in its stage room, run by the probe runner: the
horizontal window, the vertical speed caps on the ground and the window in the air, the scroll delay,
following switched off, a stage narrower than the view, the look-up and crouch overview after two
seconds, debug mode and the lead ahead of a fast player."""
import copy
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_input_controller import CAMERA, PLAYER, STAGE, each, run  # noqa: E402
from test_player_physics import stage_manifest  # noqa: E402


def camera_setup(**player):
    """The camera at (0, 0) following the player; the player's values as given."""
    items = ["@1:%d.PosX=0" % CAMERA, "@1:%d.PosY=0" % CAMERA]
    items += ["@1:%d.%s=%s" % (PLAYER, k, v) for k, v in player.items()]
    return items


class CameraTest(unittest.TestCase):
    def test_the_horizontal_window(self):
        # Screen x 200: 16 a step until the target is at 160; screen x 150 lies inside the window.
        frames = range(2, 6)
        values, _ = run(self, camera_setup(PosX=200, PosY=96, Grounded="true") + each(frames, "%d.ViewX" % CAMERA), 5)
        self.assertEqual([values[f]["%d.ViewX" % CAMERA] for f in frames], ["16", "32", "40", "40"])
        values, _ = run(self, camera_setup(PosX=150.5, PosY=96, Grounded="true") + each([2], "%d.ViewX" % CAMERA), 2)
        self.assertEqual(values[2]["%d.ViewX" % CAMERA], "0")

    def test_vertical_caps_windows_and_the_scroll_delay(self):
        def after_one(what, expected, **setup):
            extra = setup.pop("extra", [])
            values, _ = run(self, camera_setup(**setup) + extra + each([2], "%d.PosX" % CAMERA, "%d.PosY" % CAMERA,
                                                                        "%d.ScrollDelay" % CAMERA), 2)
            with self.subTest(what=what):
                self.assertEqual([values[2]["%d.%s" % (CAMERA, r)] for r in ("PosX", "PosY", "ScrollDelay")],
                                 expected)

        after_one("grounded at 7.9: 6 a step", ["0", "6", "0"], PosX=160, PosY=300, Grounded="true", Gsp=7.9)
        after_one("grounded at 8: 16 a step", ["0", "16", "0"], PosX=160, PosY=300, Grounded="true", Gsp=8)
        after_one("in the air, inside the window", ["0", "0", "0"], PosX=160, PosY=128.5, Grounded="false")
        after_one("in the air, below it", ["0", "2", "0"], PosX=160, PosY=130, Grounded="false")
        after_one("in the air, above it", ["0", "-3", "0"], PosX=160, PosY=61, Grounded="false")
        after_one("the delay holds the horizontal scroll only", ["0", "6", "29"], PosX=200, PosY=300,
                  Grounded="true", extra=["@1:%d.ScrollDelay=30" % CAMERA])
        after_one("disabled: nothing follows", ["0", "0", "0"], PosX=200, PosY=300, Grounded="true",
                  extra=["@1:%d.Enabled=false" % CAMERA])

    def test_a_narrow_stage_puts_the_view_at_its_right_edge(self):
        values, _ = run(self, camera_setup(PosX=160, PosY=96, Grounded="true")
                        + ["@1:%d.RightBoundary=200" % STAGE, "@1:%d.TargetRightBoundary=200" % STAGE]
                        + each([2], "%d.ViewX" % CAMERA), 2)
        self.assertEqual(values[2]["%d.ViewX" % CAMERA], "-120")

    def test_crouching_and_looking_up_move_the_view_after_two_seconds(self):
        # Crouching from frame 2 on: its 119th step leaves the offset at 0, the 120th gives 2, and
        # it stops at 88; then looking up takes it to -104.
        offset = "%d.OverviewOffset" % CAMERA
        items = camera_setup(PosX=160, PosY=96, Grounded="true", Animation=4)
        items += each([120, 121, 164, 165], offset) + ["@165:%d.Animation=5" % PLAYER] + each([260, 261], offset)
        values, _ = run(self, items, 261)
        self.assertEqual([values[f][offset] for f in (120, 121, 164, 165)], ["0", "2", "88", "88"])
        # Still looking, without a new delay: 2 a step from the next step on.
        self.assertEqual([values[f][offset] for f in (260, 261)], ["-102", "-104"])

    def test_debug_mode_and_the_lead(self):
        offset, lead = "%d.OverviewOffset" % CAMERA, "%d.ExtendedOffset" % CAMERA
        values, _ = run(self, camera_setup(PosX=160, PosY=96, Grounded="true", Animation=4, DebugMode="true", Gsp=6)
                        + each([125], offset, lead), 125)
        self.assertEqual([values[125][offset], values[125][lead]], ["0", "0"])
        values, _ = run(self, camera_setup(PosX=160, PosY=96, Grounded="true", Gsp=-6)
                        + ["@1:global.QdCamera=true"] + each([4], lead) + ["@4:%d.Gsp=1" % PLAYER] + each([5], lead),
                        5)
        self.assertEqual([values[4][lead], values[5][lead]], ["-6", "-4"])

    def test_the_shake_counts_down_with_offsets_of_its_strength(self):
        # ShakeTime 6 gives the strength 6 / 6 + 1 = 2: |ShakeX| is 8..15 of 128ths of it, |ShakeY|
        # 128..255 of 255ths; the next step with 5 left, and at 0 both offsets are 0 again.
        shake = ["%d.%s" % (CAMERA, n) for n in ("ShakeTime", "ShakeX", "ShakeY")]
        values, _ = run(self, camera_setup(PosX=160, PosY=96, Grounded="true") + ["@1:%d.ShakeTime=6" % CAMERA]
                        + each([2, 7, 8], *shake), 8)
        time, x, y = (values[2][r] for r in shake)
        self.assertEqual(time, "5")
        self.assertTrue(16 / 128 <= abs(float(x)) <= 30 / 128, x)
        self.assertTrue(256 / 255 <= abs(float(y)) <= 2, y)
        self.assertEqual(values[7][shake[0]], "0")
        self.assertEqual([values[8][r] for r in shake], ["0", "0", "0"])

    def test_room_2_centres_the_view_on_the_player_across(self):
        # Room 2: a copy of the stage room, its player at x 500. Its first step follows the player
        # started before it: ViewX is x - 160 whatever the camera's own position.
        m = stage_manifest()
        room = copy.deepcopy(m["rooms"][1])
        room["name"] = "rm_two"
        for instance in room["instances"]:
            instance["id"] += 1000
            if instance["object"] == PLAYER:
                instance["x"] = 500
        for layer in room["layers"]:
            if "instances" in layer:
                layer["instances"] = [i + 1000 for i in layer["instances"]]
        # In place of the game's own room 2 (and the rooms after it).
        m["rooms"][2:] = [room]
        m["header"]["room_order"] = [0, 1, 2]
        values, _ = run(self, ["@1:call.room_goto_next", "@1+:%d:PlayerStartup()" % PLAYER, "@1+:%d.PosX=0" % CAMERA]
                        + each([2], "room", "%d.ViewX" % CAMERA, "%d.PosX" % CAMERA), 2, manifest=m)
        self.assertEqual([values[2]["room"], values[2]["%d.ViewX" % CAMERA]], ["ref room 2", "340"])
        self.assertNotEqual(values[2]["%d.PosX" % CAMERA], "340")


if __name__ == "__main__":
    unittest.main()
