"""The player of the real game, run offscreen by the probe runner (tests/helpers/GameProbe.cpp): its water
events, invincibility count and end (called by the probe), its animation and display, and its own events
running the pipeline frame by frame: a drop onto a floor, a run up a 45-degree ramp, a fall into the water,
a jump's first frame, the pause and debug gates, the release of the position lists when the room ends and the
blinking while invincible.

The runs of the events give the stage controller and the palette controller (whose Create is not in the
game yet) a known state before the first frame (probe items at frame 0)."""
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_player_physics as physics  # noqa: E402
from runnerharness import build_content_game, game_content, run_game_probe, temp_dir  # noqa: E402
from test_player_physics import BUTTONS, INPUT, PLAYER, STAGE, case, stage_manifest  # noqa: E402

PALETTE, SPLASH, COUNTDOWN = 34, 10, 16
FULL, SLOPE45 = 1, 17
# The stage's own terrain: the top row of its floor where the player starts.
STAGE_FLOOR = game_content().STAGE_GROUND * game_content().TILE
# The stage room's size (the stage's boundaries, and the columns the tests that lay their own
# terrain fill).
ROOM_WIDTH, ROOM_HEIGHT = (game_content().STAGE_COLUMNS * game_content().TILE,
                           game_content().STAGE_ROWS * game_content().TILE)
RIGHT_KEY, A_KEY = 39, 90
EVENTS = [(0, 0, "Create_0"), (3, 1, "Step_1"), (3, 2, "Step_2"), (7, 5, "Other_5"), (8, 0, "Draw_0")]
# The player may update: no pause, no fade.
RUNNING = {"%d.IsPaused" % STAGE: 0, "%d.FadeFlag" % PALETTE: "false"}


def player_manifest(x, y, terrain=None):
    """The stage room with the player's events, the player at (x, y) and, when terrain is given, the
    collision layers emptied and terrain(put) called to fill them (put(column, row, cell) on both)."""
    m = stage_manifest()
    m["objects"][PLAYER]["events"] = [{"type": t, "number": n, "code": "qxl_Object_why_me_whymejust_" + s}
                                      for t, n, s in EVENTS]
    room = m["rooms"][1]
    player = next(i for i in room["instances"] if i["object"] == PLAYER)
    player["x"], player["y"] = x, y
    if terrain is not None:
        tilemaps = [layer["tilemap"] for layer in room["layers"] if "tilemap" in layer]
        for tilemap in tilemaps:
            tilemap["cells"] = [0] * len(tilemap["cells"])

        def put(column, row, cell):
            for tilemap in tilemaps:
                tilemap["cells"][row * tilemap["width"] + column] = cell

        terrain(put)
    return m


def stage_state(**changes):
    """Frame-0 items: the stage controller's state after its Create (a dry stage unless changed) and
    running, as the stage's start leaves it (so the instances the player makes stay active), the palette
    controller's fade at rest and the input at rest."""
    stage = {"IsPaused": 0, "IsFinished": 0, "LeftBoundary": 0, "RightBoundary": ROOM_WIDTH, "TopBoundary": 0,
             "DeathBoundary": ROOM_HEIGHT, "WaterEnabled": "false", "WaterLevel": 2095, "UpdateObjects": "true"}
    stage.update(changes)
    items = ["@0:%d.%s=%s" % (STAGE, name, value) for name, value in stage.items()]
    items.append("@0:%d.FadeFlag=false" % PALETTE)
    items += ["@0:%d.%s=false" % (INPUT, b) for b in BUTTONS]
    return items


def run_events(test, manifest, items, frames):
    """Runs the game with the player's events; returns the probe's values by frame."""
    with temp_dir() as d:
        game = build_content_game(d, manifest, collision_files=True)
        code, out, err, values = run_game_probe(["-game", game], items, frames, cwd=d)
    test.assertEqual(code, 0, out[-3000:] + err[-3000:])
    return values


class PlayerEventsTest(unittest.TestCase):
    def test_a_dropped_player_lands_on_the_floor(self):
        # A floor of full tiles whose top row is 112; the player starts 52 px above it.
        manifest = player_manifest(100, 60, lambda put: [put(c, 7, FULL) for c in range(ROOM_WIDTH // 16)])
        reads = ["35.PosY", "35.Grounded", "35.Angle", "35.Ysp"]
        values = run_events(self, manifest, stage_state() + reads, 60)
        self.assertEqual(values[1]["35.Grounded"], "0")
        self.assertGreater(float(values[10]["35.Ysp"]), 0)
        last = values[60]
        self.assertEqual((last["35.Grounded"], math.floor(float(last["35.PosY"])), last["35.Angle"]),
                         ("1", 92, "360"))
        landed = next(f for f in range(1, 61) if values[f]["35.Grounded"] == "1")
        self.assertTrue(all(math.floor(float(values[f]["35.PosY"])) == 92 for f in range(landed, 61)))

    def test_running_right_keeps_the_player_on_a_45_degree_ramp(self):
        # The floor's top at y 448; from column 30 a ramp of 45-degree tiles rises four tiles to a plateau
        # at y 384 (x 544 on).
        def terrain(put):
            for column in range(ROOM_WIDTH // 16):
                for row in range(28, 32):
                    put(column, row, FULL)
            for step in range(4):
                put(30 + step, 27 - step, SLOPE45)
                for row in range(28 - step, 28):
                    put(30 + step, row, FULL)
            for column in range(34, ROOM_WIDTH // 16):
                for row in range(24, 28):
                    put(column, row, FULL)

        reads = ["35.PosX", "35.PosY", "35.Angle", "35.Grounded"]
        # The right arrow key held from the first frame in the stage room on: the input controller sets
        # Right from it.
        items = stage_state() + ["@1:call.keyboard_key_press(%d)" % RIGHT_KEY] + reads
        values = run_events(self, player_manifest(100, 448, terrain), items, 180)
        # From its landing on the floor at the start.
        frames = range(5, 181)
        self.assertTrue(all(values[f]["35.Grounded"] == "1" for f in frames))
        # Wholly on the ramp: both floor sensors (9 px either side) over its tiles.
        on_ramp = [f for f in frames if 489 < float(values[f]["35.PosX"]) < 535]
        self.assertGreater(len(on_ramp), 3)
        self.assertEqual({values[f]["35.Angle"] for f in on_ramp}, {"45"})
        # It climbed: past the ramp, on the plateau.
        self.assertGreater(float(values[180]["35.PosX"]), 560)
        self.assertEqual(math.floor(float(values[180]["35.PosY"])), 364)

    def test_falling_into_the_water_cuts_the_speeds_once_below_the_line(self):
        # The water line at y 300; the player falls from y 100 moving right at 2 px a frame.
        reads = ["35.PosX", "35.PosY", "35.Xsp", "35.Ysp", "35.Grv", "35.IsUnderwater", "35.TopAcc",
                 "call.instance_number(%d)" % SPLASH, "call.instance_number(%d)" % COUNTDOWN, "10.x", "10.y"]
        items = stage_state(WaterEnabled="true", WaterLevel=300) + ["@0:35.Xsp=2", "@0:35.AirLock=true"] + reads
        values = run_events(self, player_manifest(100, 120), items, 60)
        entry = next(f for f in range(1, 61) if values[f]["35.IsUnderwater"] == "1")
        before, at = values[entry - 1], values[entry]
        self.assertLessEqual(math.floor(float(before["35.PosY"])), 300)
        self.assertGreater(math.floor(float(at["35.PosY"])), 300)
        self.assertEqual(float(at["35.Xsp"]), 1)
        # The move of the entry frame added gravity before the cut.
        self.assertEqual(float(at["35.Ysp"]), (float(before["35.Ysp"]) + 0.21875) * 0.25)
        self.assertEqual(at["35.Grv"], "0.0625")
        # One splash on the water line below the player, one countdown.
        self.assertEqual((at["call.instance_number(10)"], at["call.instance_number(16)"]), ("1", "1"))
        self.assertEqual((at["10.x"], at["10.y"]), (str(math.floor(float(before["35.PosX"]) + 2)), "300"))
        # The constants follow the water state from the next End Step.
        self.assertEqual((at["35.TopAcc"], values[entry + 1]["35.TopAcc"]), ("6", "3"))
        self.assertTrue(all(values[f]["35.IsUnderwater"] == "1" for f in range(entry, 61)))

    def test_a_jump_ends_the_frames_pipeline_before_the_move(self):
        # Standing on the stage room's floor from frame 4; the A key (Z) pressed after frame 6 and held,
        # so the input controller gives ABCPress on frame 7 only and ABC from then on: the rise is not
        # cut.
        items = stage_state() + ["@6:call.keyboard_key_press(%d)" % A_KEY, "35.PosY", "35.Ysp", "35.Grounded"]
        values = run_events(self, player_manifest(100, STAGE_FLOOR), items, 8)
        standing = float(values[6]["35.PosY"])
        self.assertEqual((math.floor(standing), values[6]["35.Grounded"]), (STAGE_FLOOR - 20, "1"))
        # The jump's frame: curled (5 px lower), the jump speed, no move and no gravity yet.
        jump = values[7]
        self.assertEqual((float(jump["35.PosY"]), jump["35.Ysp"], jump["35.Grounded"]), (standing + 5, "-6.5", "0"))
        self.assertEqual((float(values[8]["35.PosY"]), values[8]["35.Ysp"]), (standing + 5 - 6.5, "-6.28125"))

    def test_the_pause_and_debug_mode_stop_the_steps_but_not_the_drawing(self):
        reads = ["35.PosY", "35.InvincibilityFrames", "35.y"]
        for what, setup in [("paused", ["@0:%d.IsPaused=1" % STAGE]), ("debug mode", ["@0:35.DebugMode=true"]),
                            ("fading", ["@0:%d.FadeValue=300" % PALETTE, "@0:%d.FadeFlag=1" % PALETTE])]:
            with self.subTest(what=what):
                items = stage_state() + setup + ["@0:35.InvincibilityFrames=10", "@0:35.PosY=40.5"] + reads
                values = run_events(self, player_manifest(100, 60), items, 3)
                self.assertEqual([values[3][i] for i in reads], ["40.5", "10", "40"])

    def test_the_create_event_starts_the_player_dry(self):
        reads = ["35.PosX", "35.PosY", "35.Acc", "35.TopAcc", "35.Jump", "35.HitboxData", "typeof:35.RecordedPosX"]
        values = run_events(self, player_manifest(100, 200), stage_state() + ["@0:" + r for r in reads], 1)
        self.assertEqual([values[0][r] for r in reads],
                         ["100", "180", "0.046875", "6", "-6.5", "[ [ 92,164,108,196 ],[ 76,156,124,204 ] ]",
                          "ref"])

    def test_leaving_the_room_releases_the_position_lists(self):
        # The player's two lists are ds_lists 0 and 1 (type 2); after frame 2 the game goes to room 0.
        lists = ["call.ds_exists(0,2)", "call.ds_exists(1,2)"]
        items = (stage_state() + ["@1:" + i for i in lists] + ["@2:call.room_goto(0)", "@3:room"]
                 + ["@3:" + i for i in lists])
        values = run_events(self, player_manifest(100, STAGE_FLOOR), items, 3)
        self.assertEqual([values[1][i] for i in lists], ["1", "1"])
        self.assertEqual([values[3][i] for i in ["room"] + lists], ["ref room 0", "0", "0"])

    def test_an_invincible_player_blinks_every_four_steps(self):
        # Set to 9 after frame 2: the End Step of frame 3 counts it to 8 before the Draw.
        items = stage_state() + ["@2:35.InvincibilityFrames=9", "35.InvincibilityFrames", "35.image_alpha"]
        values = run_events(self, player_manifest(100, STAGE_FLOOR), items, 13)
        self.assertEqual([values[f]["35.InvincibilityFrames"] for f in range(3, 13)],
                         ["8", "7", "6", "5", "4", "3", "2", "1", "0", "0"])
        self.assertEqual([values[f]["35.image_alpha"] for f in range(3, 13)],
                         ["0", "0", "0", "0", "1", "1", "1", "1", "1", "1"])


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
