"""The player's water events, invincibility count and end on a player of the real game, called by the
probe runner (tests/helpers/GameProbe.cpp): entering and leaving the water line with the speed and gravity
changes, the splash and the drowning countdown, the air timer, and the end's release of the position
lists."""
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


if __name__ == "__main__":
    unittest.main()
