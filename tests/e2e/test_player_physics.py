"""The player's movement scripts on a player instance of the real game, run offscreen by the probe
runner (tests/helpers/GameProbe.cpp): start-up and medium constants, ground movement with its slope
rules, jumping, rolling and air movement, rotation, position, landing, hit boxes and stage bounds.

The probe calls the scripts on the player between frames (the player's step and draw events are left
out), with the input controller's buttons set by hand; each case starts from a fresh PlayerStartup and the
normal constants."""
import copy
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_content_game, game_manifest, run_game_probe, temp_dir  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PLAYER, INPUT, CAMERA, STAGE, HUD = 35, 4, 7, 32, 25
BUTTONS = ["Left", "Right", "Up", "Down", "ABC", "ABCPress"]
OPTIONS = {"GroundSpeedcap": "false", "AirSpeedcap": "false", "QbSlopePhysics": "true", "QcCrouch": "false",
           "SmoothRotation": "false", "NoRollSpeedLimit": "false", "RolljumpControl": "false",
           "FixRollJump": "false"}


def stage_manifest():
    """The game with a player at (100, 200) and its stage controller in its stage room, without the
    HUD controller, so that the stage stays frozen until a test starts it. The player keeps only its Create (which starts it): the
    probe alone runs its other scripts."""
    m = game_manifest()
    player = m["objects"][PLAYER]
    player["events"] = [e for e in player["events"] if e["type"] == 0]
    room = m["rooms"][1]
    hud = [i["id"] for i in room["instances"] if i["object"] == HUD]
    room["instances"] = [i for i in room["instances"] if i["id"] not in hud]
    room["layers"][0]["instances"] = [i for i in room["layers"][0]["instances"] if i not in hud]
    placed = next(i for i in room["instances"] if i["object"] == PLAYER)
    placed["x"], placed["y"] = 100, 200
    return m


def fresh(underwater=False):
    """Items that start a case: the framework options and buttons at rest, a new player."""
    items = ["global.%s=%s" % kv for kv in OPTIONS.items()]
    items += ["%d.%s=false" % (INPUT, b) for b in BUTTONS]
    items += ["%d:PlayerStartup()" % PLAYER]
    if underwater:
        items.append("%d.IsUnderwater=true" % PLAYER)
    items.append("%d:PlayerPhysicsHandle()" % PLAYER)
    return items


def setting(target, assignments):
    """Assignment items from a dict; bare names are the player's, 'global.' and 'N.' names are kept."""
    items = []
    for name, value in assignments.items():
        scope = "" if "." in name else "%d." % target
        items.append("%s%s=%s" % (scope, name, value))
    return items


def run_cases(test, cases, frames=1, manifest=None, collision_files=False):
    """Runs each case (fresh items, setup, the call, then reads) in one game; returns, per case, the
    values of its reads as the probe printed them after the case's call."""
    items, reads = [], []
    for case in cases:
        items += case["items"]
        first = len(items)
        items += case["reads"]
        reads.append(range(first, len(items)))
    with temp_dir() as d:
        game = build_content_game(d, manifest or stage_manifest(), collision_files)
        code, out, err, _ = run_game_probe(["-game", game], items, frames, cwd=d)
    test.assertEqual(code, 0, out[-3000:] + err[-3000:])
    lines = [line.split(" ", 3)[3] if line.count(" ") >= 3 else ""
             for line in out.splitlines() if line.startswith("probe 1 ")]
    test.assertEqual(len(lines), len(items), out[-3000:])
    return [[lines[i] for i in r] for r in reads]


def case(call, setup=None, buttons=(), reads=(), underwater=False, options=None):
    items = fresh(underwater)
    items += ["global.%s=%s" % kv for kv in (options or {}).items()]
    items += setting(PLAYER, setup or {})
    items += ["%d.%s=true" % (INPUT, b) for b in buttons]
    items += ["%d:%s()" % (PLAYER, call)]
    return {"items": items, "reads": ["%d.%s" % (PLAYER, r) if "." not in r else r for r in reads]}


class PlayerTest(unittest.TestCase):
    def check_table(self, table, **kwargs):
        """table rows: (what, case, expected values of its reads)."""
        results = run_cases(self, [row[1] for row in table], **kwargs)
        for (what, _, expected), got in zip(table, results):
            with self.subTest(what=what, got=got):
                self.assertEqual(len(got), len(expected))
                for g, e in zip(got, expected):
                    if _is_number(e) and _is_number(g):
                        self.assertAlmostEqual(float(g), float(e), places=12)
                    else:
                        self.assertEqual(g, e)

    # DrawOrder is the depth of the player's instance layer.
    def test_start_up_places_the_player_and_the_camera(self):
        reads = ["PosX", "PosY", "Xsp", "Gsp", "Ysp", "Animation", "Grv", "RadiusX", "RadiusY", "AirTimer",
                 "CollisionMode", "typeof:35.AllowCollision", "Facing", "DrawOrder", "HitboxData",
                 "%d.PosX" % CAMERA, "%d.PosY" % CAMERA]
        self.check_table([
            ("at (100, 200)", case("PlayerHitboxUpdate", reads=reads),
             ["100", "180", "0", "0", "0", "0", "0.21875", "9", "19", "2100", "[ 0,0 ]", "bool", "1", "-50",
              "[ [ 92,164,108,196 ],[ 76,156,124,204 ] ]", "-60", "84"]),
        ])

    def test_the_medium_constants(self):
        names = ["Acc", "AirAcc", "Dec", "RollDec", "Frc", "RollFrc", "TopAcc", "JumpMin", "Jump"]
        self.check_table([
            ("normal", case("PlayerPhysicsHandle", reads=names),
             ["0.046875", "0.09375", "0.5", "0.125", "0.046875", "0.0234375", "6", "-4", "-6.5"]),
            ("underwater", case("PlayerPhysicsHandle", underwater=True, reads=names),
             ["0.0234375", "0.046875", "0.25", "0.125", "0.0234375", "0.01171875", "3", "-2", "-3.5"]),
        ])

    def test_ground_movement(self):
        ground = "PlayerMovementGround"
        self.check_table([
            ("Left at 0.3 turns to -0.5", case(ground, {"Gsp": 0.3}, ["Left"], ["Gsp"]), ["-0.5"]),
            ("Left at 0.6 slows to 0.1", case(ground, {"Gsp": 0.6}, ["Left"], ["Gsp"]), ["0.09999999999999998"]),
            ("Right at 5.98 reaches the top speed", case(ground, {"Gsp": 5.98}, ["Right"], ["Gsp", "Xsp"]),
             ["6", "6"]),
            ("Right at 8 keeps 8 without the cap", case(ground, {"Gsp": 8}, ["Right"], ["Gsp"]), ["8"]),
            ("Right at 8 with the cap", case(ground, {"Gsp": 8}, ["Right"], ["Gsp"],
                                             options={"GroundSpeedcap": "true"}), ["6"]),
            ("both held: Left decelerates, no friction", case(ground, {"Gsp": 3}, ["Left", "Right"], ["Gsp"]),
             ["2.5"]),
            ("no direction: friction", case(ground, {"Gsp": 1}, [], ["Gsp"]), ["0.953125"]),
            ("Left at 5 on level ground skids", case(ground, {"Gsp": 5}, ["Left"], ["Animation"]), ["8"]),
            ("standing, Up looks up", case(ground, {"Gsp": 0}, ["Up"], ["Animation"]), ["5"]),
            ("standing, Down crouches", case(ground, {"Gsp": 0}, ["Down"], ["Animation"]), ["4"]),
            ("moving on a 90 degree wall", case(ground, {"Gsp": 2, "Angle": 90}, ["Right"], ["Ysp"]),
             ["-2.046875"]),
        ])

    def test_slopes(self):
        self.check_table([
            ("a 30 degree slope slides a standing player",
             case("PlayerSlopeResist", {"Angle": 30, "Gsp": 0}, reads=["Gsp", "SlopeGravity"]),
             ["-0.0625", "0.0625"]),
            ("a 20 degree slope does not",
             case("PlayerSlopeResist", {"Angle": 20, "Gsp": 0}, reads=["Gsp"]), ["0"]),
            ("without slope physics nobody slides",
             case("PlayerSlopeResist", {"Angle": 30, "Gsp": 0}, reads=["Gsp"],
                  options={"QbSlopePhysics": "false"}), ["0"]),
            ("ceiling angles take no factor",
             case("PlayerSlopeResist", {"Angle": 180, "Gsp": 1, "SlopeGravity": 7}, reads=["Gsp", "SlopeGravity"]),
             ["1", "7"]),
            ("rolling downhill", case("PlayerSlopeResistRoll", {"Angle": 30, "Gsp": -1}, reads=["Gsp"]),
             ["-1.15625"]),
            ("rolling uphill", case("PlayerSlopeResistRoll", {"Angle": 30, "Gsp": 1}, reads=["Gsp"]),
             ["0.9609375"]),
            ("repel at 50 degrees slides back",
             case("PlayerSlopeRepel", {"Angle": 50, "Gsp": 1, "Grounded": "true"},
                  reads=["Gsp", "GroundLock", "Grounded"]), ["0.5", "30", "1"]),
            ("repel at 90 degrees detaches",
             case("PlayerSlopeRepel", {"Angle": 90, "Gsp": 1, "Grounded": "true"},
                  reads=["Grounded", "GroundLock"]), ["0", "30"]),
            ("without slope physics 40 degrees holds",
             case("PlayerSlopeRepel", {"Angle": 40, "Gsp": 0, "Grounded": "true"}, reads=["Grounded"],
                  options={"QbSlopePhysics": "false"}), ["1"]),
            ("without slope physics 47 degrees detaches",
             case("PlayerSlopeRepel", {"Angle": 47, "Gsp": 0, "Grounded": "true"}, reads=["Grounded", "Gsp"],
                  options={"QbSlopePhysics": "false"}), ["0", "0"]),
            ("the lock counts down", case("PlayerSlopeRepel", {"GroundLock": 5}, reads=["GroundLock"]), ["4"]),
            ("sticking to a convex edge holds the lock",
             case("PlayerSlopeRepel", {"GroundLock": 5, "StickToConvex": "true"}, reads=["GroundLock"]), ["5"]),
        ])

    def test_jumping_rolling_and_air(self):
        # Collision mode 2 (on a ceiling) takes no headroom test: the jump starts whatever is above.
        level = {"CollisionMode[0]": 2, "Angle": 0, "Grounded": "true"}
        self.check_table([
            ("no press, no jump", case("PlayerJumpStart", level, [], ["Ysp", "Jumping"]), ["0", "0"]),
            ("a level jump", case("PlayerJumpStart", level, ["ABCPress"],
                                  ["Ysp", "Xsp", "Jumping", "Grounded", "Spinning", "RadiusY", "PosY", "Animation"]),
             ["-6.5", "0", "1", "0", "1", "14", "185", "2"]),
            ("at 90 degrees the jump pushes off the wall",
             case("PlayerJumpStart", dict(level, Angle=90), ["ABCPress"], ["Xsp"]), ["-6.5"]),
            ("a jump out of a roll locks the air control",
             case("PlayerJumpStart", dict(level, Spinning="true"), ["ABCPress"], ["AirLock", "RadiusY", "PosY"]),
             ["1", "19", "180"]),
            ("releasing the button cuts the rise",
             case("PlayerJump", {"Jumping": "true", "Ysp": -6}, [], ["Ysp"]), ["-4"]),
            ("a slow rise is left alone", case("PlayerJump", {"Jumping": "true", "Ysp": -3}, [], ["Ysp"]), ["-3"]),
            ("air drag at 3", case("PlayerMovementAir", {"Ysp": -1, "Xsp": 3, "AirLock": "true"}, [], ["Xsp"]),
             ["2.90625"]),
            ("air drag at -0.1", case("PlayerMovementAir", {"Ysp": -1, "Xsp": -0.1, "AirLock": "true"}, [], ["Xsp"]),
             ["-0.09609375"]),
            ("no drag at 0.1", case("PlayerMovementAir", {"Ysp": -1, "Xsp": 0.1, "AirLock": "true"}, [], ["Xsp"]),
             ["0.1"]),
            ("both held in the air: Facing ends right",
             case("PlayerMovementAir", {"Ysp": 1}, ["Left", "Right"], ["Facing", "Xsp"]), ["1", "0"]),
            ("the angle turns upright", case("PlayerMovementAir", {"Angle": 10, "Ysp": 1}, [], ["Angle"]),
             ["7.1875"]),
            ("Down at 0.7 rolls", case("PlayerRollStart", {"Gsp": 0.7}, ["Down"], ["Spinning", "Animation", "PosY"]),
             ["1", "2", "185"]),
            ("with crouching Down at 0.7 crouches",
             case("PlayerRollStart", {"Gsp": 0.7}, ["Down"], ["Spinning", "Animation"],
                  options={"QcCrouch": "true"}), ["0", "4"]),
            ("Down with Right does not roll", case("PlayerRollStart", {"Gsp": 2}, ["Down", "Right"], ["Spinning"]),
             ["0"]),
            ("a roll at 20 moves at 16", case("PlayerMovementRoll", {"Gsp": 20, "Spinning": "true"}, [],
                                              ["Xsp", "Gsp"]), ["16", "19.9765625"]),
            # Braking past 0 turns the roll to -0.5, then the rolling friction applies.
            ("a roll braked by Left at 0.1 turns to -0.5",
             case("PlayerMovementRoll", {"Gsp": 0.1, "Spinning": "true"}, ["Left"], ["Gsp"]), ["-0.4765625"]),
            ("a roll braked to 0 ends",
             case("PlayerMovementRoll", {"Gsp": 0.125, "Spinning": "true", "PosY": 185, "RadiusY": 14}, ["Left"],
                  ["Gsp", "Spinning", "RadiusY", "PosY", "Animation"]), ["0", "0", "19", "180", "0"]),
        ])

    def test_rotation_position_landing_and_bounds(self):
        def rotation(angle):
            return case("PlayerRotation", {"Animation": 1, "Angle": angle}, reads=["VisualAngle"])
        stage = {"%d.IsFinished" % STAGE: 0, "%d.LeftBoundary" % STAGE: 0, "%d.RightBoundary" % STAGE: 1000,
                 "%d.TopBoundary" % STAGE: 0, "%d.DeathBoundary" % STAGE: 5000}
        self.check_table([
            ("angle 30 draws at 45", rotation(30), ["45"]),
            ("angle 67.5 draws at 45", rotation(67.5), ["45"]),
            ("angle 67.6 draws at 90", rotation(67.6), ["90"]),
            ("angle 20 draws upright", rotation(20), ["360"]),
            ("angle 340 draws upright", rotation(340), ["360"]),
            ("rolling draws upright", case("PlayerRotation", {"Animation": 2, "Angle": 90}, reads=["VisualAngle"]),
             ["360"]),
            ("moving in the air", case("PlayerPosition", {"Xsp": 2, "Ysp": -3}, reads=["PosX", "PosY", "Ysp"]),
             ["102", "177", "-2.78125"]),
            ("no movement allowed", case("PlayerPosition", {"Xsp": 2, "AllowMovement": "false"},
                                         reads=["PosX", "Ysp"]), ["100", "0"]),
            ("landing from a running jump",
             case("PlayerResetOnFloor", {"Grounded": "true", "Jumping": "true", "Spinning": "true", "RadiusY": 14,
                                         "RadiusX": 7, "PosY": 100, "Animation": 2},
                  reads=["PosY", "RadiusY", "RadiusX", "Animation", "Jumping", "Spinning"]),
             ["95", "19", "9", "1", "0", "0"]),
            ("landing while hurt", case("PlayerResetOnFloor", {"Grounded": "true", "Hurt": "true", "Gsp": 3},
                                        reads=["Hurt", "Gsp"]), ["0", "0"]),
            ("the left edge stops the player",
             case("PlayerLevelBound", dict(stage, PosX=17, Xsp=-2, Gsp=-2), reads=["PosX", "Xsp", "Gsp"]),
             ["16", "0", "0"]),
            ("not yet at the right edge",
             case("PlayerLevelBound", dict(stage, PosX=975.5, Xsp=1), reads=["PosX", "Xsp"]), ["975.5", "1"]),
            ("at the right edge",
             case("PlayerLevelBound", dict(stage, PosX=975.5, Xsp=1.6), reads=["PosX", "Xsp"]), ["976", "0"]),
        ])

    def test_damage_hurts_and_kills_the_player(self):
        # The hazard is the global controller at x 16, left of the player (PosX 100).
        source = 29

        def damage(argument, setup):
            items = fresh() + ["%d.Enabled=true" % CAMERA, "%d.depth=0" % PLAYER] + setting(PLAYER, setup)
            items.append("%d:player_damage(%s)" % (source, argument))
            reads = ["Animation", "Hurt", "InvincibilityFrames", "Xsp", "Ysp", "Grv", "Death", "depth", "AirLock",
                     "Grounded"]
            return {"items": items, "reads": ["%d.%s" % (PLAYER, r) for r in reads] + ["%d.Enabled" % CAMERA]}
        self.check_table([
            # Animation, Hurt, InvincibilityFrames, Xsp, Ysp, Grv, Death, depth, AirLock, Grounded, camera
            ("a hurt", damage("", {"Grounded": "true"}),
             ["6", "1", "120", "2", "-4", "0.1875", "0", "0", "1", "0", "1"]),
            ("a kill", damage("1", {"InvincibilityFrames": 30}),
             ["7", "0", "0", "0", "-7", "0.21875", "1", "50", "1", "0", "0"]),
            ("a hurt while invincible does nothing", damage("", {"InvincibilityFrames": 30, "Grounded": "true"}),
             ["0", "0", "30", "0", "0", "0.21875", "0", "0", "0", "1", "1"]),
            ("nothing hurts the dead", damage("1", {"Death": "true", "Grounded": "true"}),
             ["0", "0", "0", "0", "0", "0.21875", "1", "0", "0", "1", "1"]),
        ])

    def test_holding_right_reaches_the_top_speed_in_128_frames(self):
        # The ground script once a frame with Right held, from rest; under water the top speed is halved.
        for underwater, top in ((False, 6), (True, 3)):
            with self.subTest(underwater=underwater):
                # The first call sees Right as set here; from the next step on the input controller
                # reads it from the held key.
                items = ["@1:" + item for item in fresh(underwater) + ["%d.Right=true" % INPUT]]
                items.append("@1:call.keyboard_key_press(39)")
                items += ["%d:PlayerMovementGround()" % PLAYER, "%d.Gsp" % PLAYER]
                with temp_dir() as d:
                    game = build_content_game(d, stage_manifest())
                    code, out, err, values = run_game_probe(["-game", game], items, 129, cwd=d)
                self.assertEqual(code, 0, out[-2000:] + err[-2000:])
                speeds = [float(values[f]["%d.Gsp" % PLAYER]) for f in range(1, 130)]
                self.assertLess(speeds[126], top)
                self.assertEqual(speeds[127], top)
                self.assertEqual(speeds[128], top)


class ObjectHelpersTest(unittest.TestCase):
    def sequence(self, items, frames=1, manifest=None):
        """The values the probe printed for the items of frame 1, in order (one line an item)."""
        with temp_dir() as d:
            game = build_content_game(d, manifest or stage_manifest())
            code, out, err, _ = run_game_probe(["-game", game], items, frames, cwd=d)
        self.assertEqual(code, 0, out[-3000:] + err[-3000:])
        return [line.split(" ", 3)[3] for line in out.splitlines() if line.startswith("probe 1 ")]

    def test_on_screen_is_the_view_widened_by_half_the_sprite(self):
        # The camera at (0, 0), the 320 x 224 view, the player's 32 x 48 sprite; asked by the global
        # controller about the player.
        cases = [((-16, 100), "1"), ((-16.5, 100), "0"), ((336, 100), "1"), ((336.5, 100), "0"),
                 ((100, 248), "1"), ((100, 248.5), "0"), ((100, -24), "1"), ((100, -24.5), "0")]
        items = ["%d.ViewX=0" % CAMERA, "%d.ViewY=0" % CAMERA, "%d.sprite_index=0" % PLAYER]
        for (x, y), _ in cases:
            items += ["%d.x=%s" % (PLAYER, x), "%d.y=%s" % (PLAYER, y), "29:object_is_onscreen(%d)" % PLAYER]
        items += ["29:object_is_onscreen(123456)"]
        got = self.sequence(items)
        for i, ((x, y), expected) in enumerate(cases):
            with self.subTest(x=x, y=y):
                self.assertEqual(got[3 + 3 * i + 2], expected)
        self.assertEqual(got[-1], "0")  # no such instance: false, no error

    def test_depth_boxes_and_unloading(self):
        items = [
            "29:object_set_solidbox(16,8)", "29.Obj_SolidX", "29.Obj_SolidY", "29.Obj_SolidMap",
            "typeof:29.Obj_SolidTouchU",
            "29:object_set_hitbox(5,6)", "29.Obj_HitX", "29.Obj_HitY",
            "29:object_set_triggerbox(1,2,3,4)", "29.Obj_TriggerLeft", "29.Obj_TriggerRight", "29.Obj_TriggerTop",
            "29.Obj_TriggerBottom",
            "29.x=5", "29:object_set_unload(1)", "29.x=7", "29:object_set_unload(3)", "29.Obj_UnloadType",
            "29.Obj_UnloadData",
        ]
        got = dict(zip(items, self.sequence(items)))
        self.assertEqual(self.sequence(["%d.depth=0" % PLAYER, "29:object_set_depth(%d,1)" % PLAYER, "29.depth"])[2],
                         "-10")
        self.assertEqual(self.sequence(["9.depth=50", "29:object_set_depth(9,0)", "29.depth"])[2], "51")
        self.assertEqual([got["29.Obj_SolidX"], got["29.Obj_SolidY"], got["29.Obj_SolidMap"]], ["16", "8", "[ 0 ]"])
        self.assertEqual(got["typeof:29.Obj_SolidTouchU"], "bool")
        self.assertEqual([got["29.Obj_HitX"], got["29.Obj_HitY"]], ["5", "6"])
        self.assertEqual([got["29.Obj_TriggerLeft"], got["29.Obj_TriggerRight"], got["29.Obj_TriggerTop"],
                          got["29.Obj_TriggerBottom"]], ["1", "2", "3", "4"])
        # The second call keeps the start state of the first and changes the type.
        self.assertEqual(got["29.Obj_UnloadType"], "3")
        self.assertTrue(got["29.Obj_UnloadData"].startswith("[ 5,32,1,1,0,"), got["29.Obj_UnloadData"])

    def test_level_create_and_fades_by_room(self):
        # Room 1 is the water stage; a third room (index 2) is any other.
        m = stage_manifest()
        other = copy.deepcopy(m["rooms"][1])
        other["name"], other["height"] = "rm_other", 320
        # Room 2 holds no stage controller (whose End Step needs a started player): level_create runs
        # on the palette controller there.
        other["instances"] = [{"x": 0, "y": 0, "object": 34, "id": 100202}]
        other["layers"] = [{"name": "Instances", "id": 1, "type": 2, "depth": 0, "instances": [100202]}]
        # In place of the game's own room 2 (and the rooms after it).
        m["rooms"][2:] = [other]
        m["header"]["room_order"] = [0, 1, 2]
        reads = ["32.WaterLevel", "typeof:32.WaterEnabled", "32.WaterEnabled", "32.StageMusic",
                 "32.AnimatedGraphics", "32.BottomBoundary"]
        items = ["@1:32:level_create()"] + ["@1:" + r for r in reads] + ["@1:call.room_goto_next"]
        reads2 = [r.replace("32.", "34.") for r in reads]
        items += ["@2:room", "@2:34:level_create()"] + ["@2:" + r for r in reads2]
        # In room 2 every fade is instant: a fade in shows the picture at once.
        items += ["@2:34:fade_perform(1,0,1)", "@2:34.FadeValue", "@2:34.FadeSpeed"]
        with temp_dir() as d:
            game = build_content_game(d, m)
            code, out, err, values = run_game_probe(["-game", game], items, 2, cwd=d)
        self.assertEqual(code, 0, out[-3000:] + err[-3000:])
        self.assertEqual([values[1][r] for r in reads],
                         ["2095", "bool", "1", "ref sound 9", "[ ref sprite 3 ]", str(m["rooms"][1]["height"])])
        self.assertEqual(values[2]["room"], "ref room 2")
        self.assertEqual([values[2][r] for r in reads2], ["0", "bool", "0", "-4", "[ ref sprite 3 ]", "320"])
        self.assertEqual([values[2]["34.FadeValue"], values[2]["34.FadeSpeed"]], ["756", "0"])


class AnimationTest(unittest.TestCase):
    def test_the_animation_scripts_set_the_frame_state_of_self(self):
        # On the global controller (object 29), with the 42-image font sprite 37; one call after
        # another, each followed by the state it leaves.
        reads = ["29.sprite_index", "29.image_index", "29.image_speed", "29.Obj_AnimTimer", "29.Obj_AnimDuration",
                 "29.Obj_AnimLoopframe"]
        steps = [
            ("a new sprite starts afresh", "animation_play(37,8,2)", ["ref sprite 37", "0", "0", "8", "8", "2"]),
            ("a new duration keeps the running timer", "animation_play(37,-4,2)",
             ["ref sprite 37", "0", "0", "8", "-4", "2"]),
            ("a new loop frame", "animation_play(37,-4,5)", ["ref sprite 37", "0", "0", "8", "-4", "5"]),
            ("a reset takes the duration plus one, unsigned", "animation_reset(6)",
             ["ref sprite 37", "6", "0", "-3", "-4", "5"]),
            ("setting a frame of the same sprite freezes it there", "animation_set(37,3)",
             ["ref sprite 37", "3", "0", "-3", "0", "5"]),
            ("playing the same sprite again keeps the frame", "animation_play(37,8,0)",
             ["ref sprite 37", "3", "0", "-3", "8", "0"]),  # the timer is reloaded only from 0
            ("setting another sprite", "animation_set(36,1)", ["ref sprite 36", "1", "0", "0", "0", "1"]),
        ]
        items = []
        for _, call, _ in steps:
            items += ["29:" + call] + reads
        with temp_dir() as d:
            game = build_content_game(d, stage_manifest())
            code, out, err, _ = run_game_probe(["-game", game], items, 1, cwd=d)
        self.assertEqual(code, 0, out[-3000:] + err[-3000:])
        lines = [line.split(" ", 3)[3] for line in out.splitlines() if line.startswith("probe 1 ")]
        at = 0
        for what, _, expected in steps:
            with self.subTest(what=what):
                self.assertEqual(lines[at + 1:at + 1 + len(reads)], expected)
            at += 1 + len(reads)


def _is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


if __name__ == "__main__":
    unittest.main()
