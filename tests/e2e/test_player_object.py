"""The player's water events, invincibility count, end, animation and display on a player of the real
game, called by the probe runner (tests/helpers/GameProbe.cpp): entering and leaving the water line with the
speed and gravity changes, the splash and the drowning countdown, the air timer, the end's release of the
position lists, the sprites and frame timing by state and speed, and the drawn position, angle, facing and
blinking."""
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_player_physics as physics  # noqa: E402
from runnerharness import build_content_game, run_game_probe, temp_dir  # noqa: E402
from test_player_physics import BUTTONS, INPUT, PLAYER, STAGE, case, stage_manifest  # noqa: E402

PALETTE, SPLASH, COUNTDOWN = 34, 10, 16
FULL, SLOPE45 = 1, 17
ROOM_WIDTH, ROOM_HEIGHT = 1024, 512
RIGHT_KEY = 39
EVENTS = [(0, 0, "Create_0"), (3, 1, "Step_1"), (3, 2, "Step_2"), (7, 5, "Other_5"), (8, 0, "Draw_0")]
# The player may update: no pause, no fade.
RUNNING = {"%d.IsPaused" % STAGE: 0, "%d.FadeFlag" % PALETTE: "false"}


def water(setup, reads=("IsUnderwater", "Xsp", "Ysp", "Grv", "AirTimer"), stage=None):
    values = {"%d.WaterEnabled" % STAGE: "true", "%d.WaterLevel" % STAGE: 2095, "PosX": 100.7}
    values.update(stage or {})
    values.update(setup)
    return case("PlayerWaterEvents", setup=values, reads=list(reads))


COUNTS = ["call.instance_number(%d)" % SPLASH, "call.instance_number(%d)" % COUNTDOWN]


class PlayerScriptsTest(physics.PlayerTest):
    def test_water_entry_and_exit(self):
        moving = {"Xsp": 6, "Ysp": 8}
        under = {"IsUnderwater": "true"}
        self.check_table([
            ("2095.9 is not below the line", water(dict(moving, PosY=2095.9)), ["0", "6", "8", "0.21875", "2100"]),
            ("2096 enters", water(dict(moving, PosY=2096), reads=["IsUnderwater", "Xsp", "Ysp", "Grv"] + COUNTS),
             ["1", "3", "2", "0.0625", "1", "1"]),
            ("the splash at the line below the player", water(dict(moving, PosY=2096), reads=["10.x", "10.y"]),
             ["100", "2095"]),
            # The countdown exists already: no second one.
            ("entering while hurt keeps the gravity",
             water(dict(moving, PosY=2096, Hurt="true", Grv=0.5), reads=["Xsp", "Ysp", "Grv"] + COUNTS),
             ["3", "2", "0.5", "3", "1"]),
            ("walking in makes no splash", water(dict(moving, PosY=2096, Grounded="true"), reads=COUNTS),
             ["3", "1"]),
            ("2095 under water stays in", water(dict(under, PosY=2095)), ["1", "0", "0", "0.21875", "2099"]),
            ("2094.5 leaves", water(dict(under, PosY=2094.5, Ysp=-3, Grv=0.0625, AirTimer=5),
                                    reads=["IsUnderwater", "Ysp", "Grv", "AirTimer"] + COUNTS[:1]),
             ["0", "-6", "0.21875", "2100", "4"]),
            ("leaving while hurt keeps the speed", water(dict(under, PosY=2000, Ysp=-3, Hurt="true", Grv=0.0625)),
             ["0", "0", "-3", "0.0625", "2100"]),
            ("dead under water stays in and the air runs out",
             water(dict(under, PosY=2000, Death="true", AirTimer=0)), ["1", "0", "0", "0.21875", "-1"]),
            ("dead above the water does not enter", water(dict(PosY=2200, Death="true")),
             ["0", "0", "0", "0.21875", "2100"]),
            ("a dry stage changes nothing", water(dict(under, PosY=2000, AirTimer=7),
                                                  stage={"%d.WaterEnabled" % STAGE: "false"}),
             ["1", "0", "0", "0.21875", "7"]),
        ])

    def test_the_invincibility_count_and_the_end(self):
        self.check_table([
            ("counts down", case("PlayerGeneralUpdate", {"InvincibilityFrames": 120}, reads=["InvincibilityFrames"]),
             ["119"]),
            ("paused while hurt",
             case("PlayerGeneralUpdate", {"InvincibilityFrames": 120, "Hurt": "true"}, reads=["InvincibilityFrames"]),
             ["120"]),
            ("stops at 0", case("PlayerGeneralUpdate", {"InvincibilityFrames": 0}, reads=["InvincibilityFrames"]),
             ["0"]),
            ("the end drops the position lists", case("PlayerEnd", reads=["RecordedPosX", "RecordedPosY"]),
             ["-1", "-1"]),
        ])

    def test_a_second_end_reports_the_destroyed_list(self):
        with temp_dir() as d:
            game = build_content_game(d, stage_manifest())
            items = ["35:PlayerStartup()", "35:PlayerEnd()", "35:PlayerEnd()"]
            code, out, err, _ = run_game_probe(["-game", game], items, 1, cwd=d)
        self.assertNotEqual(code, 0)
        self.assertIn("ds_list_destroy argument 1 invalid reference to (ds_list) - requested -1", out + err)

    def test_the_animation_by_state_and_speed(self):
        reads = ["sprite_index", "Obj_AnimDuration", "Obj_AnimLoopframe"]

        def animate(animation, gsp=0, buttons=(), reads=reads, **setup):
            values = {"Animation": animation, "Gsp": gsp, "Grounded": "true"}
            values.update(setup)
            return case("PlayerAnimate", values, buttons, reads)

        # The skid time is one for the game: these cases run in turn on it. The skid condition sets 24 and
        # the step counts it down; 22 more steps play the skid, the 23rd ends it.
        skid = animate(8, 5, ["Left"], reads + ["Animation"])
        skid_on = animate(8, 5)
        skid_on["items"] += ["%d:PlayerAnimate()" % PLAYER] * 21
        skid_off = {"items": ["%d:PlayerAnimate()" % PLAYER], "reads": ["35.Animation"]}
        self.check_table([
            ("standing", animate(0), ["ref sprite 0", "1", "3"]),
            ("walking at 3", animate(1, 3), ["ref sprite 5", "6", "0"]),
            ("running at 7", animate(1, 7), ["ref sprite 42", "2", "0"]),
            ("running at 12", animate(1, -12), ["ref sprite 42", "1", "0"]),
            ("walking on a diagonal", animate(1, 3, reads=reads + ["image_angle"], VisualAngle=45, Facing=-1),
             ["ref sprite 4", "6", "0", "0"]),
            ("running on a diagonal", animate(1, 7, reads=reads + ["image_angle"], VisualAngle=315, Facing=1),
             ["ref sprite 15", "2", "0", "360"]),
            ("curled at 5.5", animate(2, 5.5), ["ref sprite 9", "1", "0"]),
            ("curled at 6", animate(2, 6), ["ref sprite 13", "1", "0"]),
            ("pushing at 0", animate(3), ["ref sprite 10", "32", "0"]),
            ("crouching", animate(4), ["ref sprite 2", "4", "1"]),
            ("looking up", animate(5), ["ref sprite 1", "4", "1"]),
            ("hurt: a still frame", animate(6, reads=reads + ["image_index"]), ["ref sprite 41", "0", "0", "0"]),
            ("dead", animate(7), ["ref sprite 49", "0", "0"]),
            ("an unknown state plays nothing", animate(9), ["ref sprite 49", "0", "0"]),
            ("skidding with Left held against the speed", skid, ["ref sprite 14", "6", "2", "8"]),
            ("22 steps later still skidding", skid_on, ["ref sprite 14", "6", "2"]),
            ("the 23rd step walks", skid_off, ["1"]),
            ("no skid time left: walks at once", animate(8, 5, reads=["Animation"]), ["1"]),
            ("airborne moving right, Left held: no skid time",
             animate(8, 1, ["Left"], reads=["Animation"], Grounded="false"), ["1"]),
            ("airborne moving left, Right held: skid time",
             animate(8, -1, ["Right"], reads=["Animation", "sprite_index"], Grounded="false"),
             ["8", "ref sprite 14"]),
            ("another character", animate(5, reads=["sprite_index"], **{"global.Character": 1}), ["ref sprite 14"]),
        ])

    def test_the_display(self):
        reads = ["x", "y", "image_xscale", "image_angle", "image_alpha"]

        def display(paused=False, **setup):
            values = dict(RUNNING, PosX=100.7, PosY=180.2, Facing=1, Animation=0)
            values["%d.IsPaused" % STAGE] = 1 if paused else 0
            values.update(setup)
            return case("PlayerDisplay", values, reads=reads)

        self.check_table([
            ("facing right", display(), ["100", "180", "1", "360", "1"]),
            ("facing left: one pixel right", display(Facing=-1), ["101", "180", "-1", "360", "1"]),
            # Paused: no animation or rotation (the start-up's VisualAngle 0 is drawn as it is), the angle
            # kept at a diagonal.
            ("a diagonal angle keeps the drawn angle", display(True, VisualAngle=45, image_angle=7),
             ["100", "180", "1", "7", "1"]),
            ("a level angle is drawn", display(True, VisualAngle=90, image_angle=7), ["100", "180", "1", "90", "1"]),
            ("curled mid-frame keeps its facing",
             display(True, Animation=2, Facing=-1, image_xscale=1, Obj_AnimTimer=3, Obj_AnimDuration=5),
             ["100", "180", "1", "0", "1"]),
            ("curled on a frame's first step turns",
             display(True, Animation=2, Facing=-1, image_xscale=1, Obj_AnimTimer=5, Obj_AnimDuration=5),
             ["101", "180", "-1", "0", "1"]),
            ("invincible at 8 hides", display(InvincibilityFrames=8, image_alpha=1), ["100", "180", "1", "360", "0"]),
            ("at 7 stays hidden", display(InvincibilityFrames=7, image_alpha=0), ["100", "180", "1", "360", "0"]),
            ("at 4 shows", display(InvincibilityFrames=4, image_alpha=0), ["100", "180", "1", "360", "1"]),
            ("hurt is always shown", display(InvincibilityFrames=8, image_alpha=0, Hurt="true"),
             ["100", "180", "1", "360", "1"]),
        ])


if __name__ == "__main__":
    unittest.main()
