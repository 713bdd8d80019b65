"""The room furniture of the real game in the room behind the exit, run by the probe runner while
the stage runs: springs (the launch, the images, the sound), the platform sinking under the player
and falling on the 30th step, the spike that hurts from one side only, the falling object, the
pulsing hazard's cycle, the room exit's fade and room change, the solid prop's image, the
water-level, spawn, sound and camera-boundary triggers, the splash, the drowning countdown's
bubbles and the blinking marker."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_content_game, game_manifest, run_game_probe, temp_dir  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PLAYER, STAGE, PALETTE = 35, 32, 34
SPRING_UP, SPRING_CEILING, PLATFORM, SPIKE, FALLING, PULSE = 27, 28, 13, 6, 15, 12
SOLID_PROP, CAMERA_TRIGGER, SPLASH, SOUND_TRIGGER, SOUND_TARGET = 24, 23, 10, 22, 20
EXIT, WATER_TRIGGER, SPAWN_TRIGGER, ENEMY, COUNTDOWN, MARKER = 33, 8, 21, 31, 16, 18
FURNITURE_ROOM = 3
# The stage of the room behind the exit runs from this frame on (its HUD has started it), when
# the test enters the room on frame 1.
RUNNING = 30


def furniture_manifest(furniture):
    """The game with the room behind the exit holding only its controllers, the player and the
    given furniture."""
    m = game_manifest()
    room = m["rooms"][FURNITURE_ROOM]
    keep = [i for i in room["instances"] if i["object"] in (29, 32, 25, PLAYER)]
    things = [dict(item, id=100900 + n) for n, item in enumerate(furniture)]
    room["instances"] = keep + things
    for layer in room["layers"]:
        if layer["name"] == "Furniture":
            layer["instances"] = [t["id"] for t in things]
    return m


def run(test, furniture, items, frames, enter=True):
    """Runs the game (entering the furniture room on frame 1) with the probe items; returns
    values[frame][item]."""
    with temp_dir() as d:
        game = build_content_game(d, furniture_manifest(furniture), collision_files=True)
        prefix = ["@1:call.room_goto(%d)" % FURNITURE_ROOM] if enter else []
        code, out, err, values = run_game_probe(["-game", game], prefix + items, frames, cwd=d)
    test.assertEqual(code, 0, out[-3000:] + err[-3000:])
    return values


def place(frame, **player):
    return ["@%d:%d.%s=%s" % (frame, PLAYER, k, v) for k, v in player.items()]


def series(values, item, frames):
    return [values[f][item] for f in frames]


def launch_frame(values, item, value, frames):
    return next(f for f in frames if values[f][item] == value)


class SpringTest(unittest.TestCase):
    def test_upright_and_ceiling_springs_throw_the_player(self):
        furniture = [{"x": 300, "y": 440, "object": SPRING_UP},
                     {"x": 500, "y": 300, "object": SPRING_CEILING, "scale_y": -1}]
        ysp, xsp, anim, image = "35.Ysp", "35.Xsp", "35.Animation", "%d.image_index" % SPRING_UP
        reads = [ysp, xsp, anim, image, "%d.image_index" % SPRING_CEILING, "call.audio_is_playing(7)"]
        # Falling onto the upright spring, drifting right; later rising into the ceiling spring.
        items = place(RUNNING, PosX=300, PosY=402, Ysp=1, Xsp=1.5, Gsp=1.5, Grounded="false")
        items += place(60, PosX=500, PosY=340, Ysp=-3, Xsp=2, Gsp=2, Grounded="false", Animation=0)
        items += reads
        values = run(self, furniture, items, 75)
        frames = range(RUNNING + 1, 60)
        up = launch_frame(values, ysp, "-16", frames)
        self.assertEqual([values[up][r] for r in reads], ["-16", "1.5", "1", "1", "3", "1"])
        # The rest image before, images 1 and 2 for three steps each after the launch, then rest.
        self.assertEqual(values[up - 1][image], "3")
        self.assertEqual(series(values, image, range(up + 1, up + 8)), ["1", "1", "1", "2", "2", "2", "3"])
        down = launch_frame(values, ysp, "10", range(61, 76))
        self.assertEqual([values[down][r] for r in (ysp, xsp, anim)], ["10", "0", "0"])
        self.assertEqual(values[down]["%d.image_index" % SPRING_CEILING], "1")


class PlatformTest(unittest.TestCase):
    def test_the_platform_sinks_under_the_player_and_falls_on_the_30th_step(self):
        weight, state, y = "%d.Weight" % PLATFORM, "%d.State" % PLATFORM, "%d.y" % PLATFORM
        furniture = [{"x": 400, "y": 400, "object": PLATFORM}]
        # Stationary first: the player stands on it for a while, then leaves it.
        items = place(RUNNING, PosX=400, PosY=370, Ysp=1, Grounded="false")
        items += place(RUNNING + 40, PosX=150, PosY=420, Ysp=0, Grounded="false", OnObject="false")
        items += [weight, state, y, "35.OnObject"]
        values = run(self, furniture, items, RUNNING + 70)
        frames = range(RUNNING + 1, RUNNING + 70)
        first = next(f for f in frames if values[f][weight] != "0")
        self.assertEqual(series(values, weight, range(first, first + 4)), ["0.25", "0.5", "0.75", "1"])
        self.assertEqual(values[first + 20][weight], "4")
        self.assertEqual(values[first + 20][y], "404")
        self.assertEqual(values[RUNNING + 69][weight], "0")
        self.assertEqual(set(series(values, state, frames)), {"0"})
        # Falling when stood on: a single step of standing starts the count; on the 30th counted step
        # the fall starts from the sunk position, and it accelerates by 0.21875 a step.
        items = ["@%d:%d.MovementType='Falls When Stood On'" % (RUNNING, PLATFORM)]
        items += place(RUNNING, PosX=400, PosY=370, Ysp=1, Grounded="false")
        items += [weight, state, y, "%d.FallSpeed" % PLATFORM, "%d.Timer" % PLATFORM]
        values = run(self, furniture, items, RUNNING + 45)
        frames = range(RUNNING + 1, RUNNING + 45)
        first = next(f for f in frames if values[f]["%d.Timer" % PLATFORM] == "1")
        self.assertEqual(values[first + 28][state], "0")
        self.assertEqual(values[first + 29][state], "1")
        self.assertEqual(values[first + 29]["%d.Timer" % PLATFORM], "31")
        self.assertEqual(series(values, "%d.FallSpeed" % PLATFORM, range(first + 30, first + 33)),
                         ["0.21875", "0.4375", "0.65625"])


class SolidPropTest(unittest.TestCase):
    def test_the_prop_shows_the_players_side_and_the_camera_trigger_sets_the_boundaries(self):
        # The prop at x 300 and the camera-boundary trigger at x 500, whose right boundary the test
        # gives it; the player starts left of the prop, then stands right of it, then in the trigger.
        furniture = [{"x": 300, "y": 424, "object": SOLID_PROP}, {"x": 500, "y": 416, "object": CAMERA_TRIGGER}]
        image = "%d.image_index" % SOLID_PROP
        right, target = "%d.RightBoundary" % STAGE, "%d.TargetRightBoundary" % STAGE
        items = ["@%d:%d.RightBoundary=900" % (RUNNING, CAMERA_TRIGGER)]
        items += ["@%d:%s" % (RUNNING, r) for r in (image, right)]
        items += place(RUNNING + 1, PosX=400) + ["@%d:%s" % (RUNNING + 3, image)]
        items += place(RUNNING + 5, PosX=500) + ["@%d:%s" % (RUNNING + 6, r) for r in (right, target)]
        values = run(self, furniture, items, RUNNING + 6)
        # The prop reads the player's x, which follows PosX in the player's own events.
        self.assertEqual([values[RUNNING][image], values[RUNNING + 3][image]], ["0", "2"])
        self.assertEqual(values[RUNNING][right], "2048")
        self.assertEqual([values[RUNNING + 6][right], values[RUNNING + 6][target]], ["900", "900"])


class HazardTest(unittest.TestCase):
    def test_a_spike_hurts_from_its_left_side_only(self):
        # Two spikes pointing left (on screen, where solids act): the player runs into the first from
        # its left and into the second from its right.
        furniture = [{"x": 400, "y": 428, "object": SPIKE}, {"x": 260, "y": 428, "object": SPIKE}]
        hurt = ["35.Hurt", "35.InvincibilityFrames"]
        items = place(RUNNING, PosX=370, Xsp=3, Gsp=3) + ["@%d:%s" % (f, r) for f in range(RUNNING + 1, RUNNING + 6)
                                                          for r in hurt]
        values = run(self, furniture, items, RUNNING + 6)
        self.assertIn("120", [values[f]["35.InvincibilityFrames"] for f in range(RUNNING + 1, RUNNING + 6)])
        items = place(RUNNING, PosX=290, Xsp=-3, Gsp=-3) + ["@%d:%s" % (f, r) for f in range(RUNNING + 1, RUNNING + 12)
                                                            for r in hurt + ["35.PosX"]]
        values = run(self, furniture, items, RUNNING + 12)
        frames = range(RUNNING + 1, RUNNING + 12)
        self.assertEqual(set(series(values, "35.InvincibilityFrames", frames)), {"0"})
        self.assertEqual(set(series(values, "35.Hurt", frames)), {"0"})
        # Pushed out of the right side: the spike is solid there.
        self.assertGreaterEqual(float(values[RUNNING + 11]["35.PosX"]), 260 + 16 + 9 - 1)

    def test_the_falling_object_and_the_pulsing_cycle(self):
        furniture = [{"x": 240, "y": 64, "object": FALLING}, {"x": 600, "y": 392, "object": PULSE}]
        items = ["%d.PosY" % FALLING, "%d.y" % FALLING, "%d.image_index" % PULSE, "%d.Obj_HitY" % PULSE]
        values = run(self, furniture, items, 420)
        frames = [f for f in range(2, 421) if f in values]
        ys = [float(values[f]["%d.PosY" % FALLING]) for f in frames
              if values[f]["%d.PosY" % FALLING] not in ("", "undefined")]
        start = next(i for i in range(1, len(ys)) if ys[i] != ys[i - 1]) - 1
        self.assertEqual([ys[start + k + 1] - ys[start + k] for k in range(3)], [0.21875, 0.4375, 0.65625])
        self.assertEqual(ys[start], 64)
        # The pulsing hazard: image 0 held for 120 steps, then 1 for 3, 2 for 87, 3 for 3, 0 for 87 ...
        images = series(values, "%d.image_index" % PULSE, frames)
        runs = []
        for image in images:
            if runs and runs[-1][0] == image:
                runs[-1][1] += 1
            else:
                runs.append([image, 1])
        moving = [i for i, r in enumerate(runs) if r[0] != runs[0][0]]
        self.assertEqual([r[0] for r in runs[1:6]], ["1", "2", "3", "0", "1"])
        self.assertEqual([r[1] for r in runs[1:5]], [3, 87, 3, 87])
        self.assertEqual(sum(r[1] for r in runs[1:5]), 180)
        self.assertTrue(moving)
        # The hit box follows the image: half height 53 on image 2.
        on_two = next(f for f in frames if values[f]["%d.image_index" % PULSE] == "2")
        self.assertEqual(values[on_two + 1]["%d.Obj_HitY" % PULSE], "53")


class ExitTest(unittest.TestCase):
    def test_touching_the_exit_fades_out_and_goes_to_room_3(self):
        # The stage room's exit stands at its right end; the player is put against it.
        exit_x, exit_y = next((i["x"], i["y"]) for i in game_manifest()["rooms"][1]["instances"] if i["object"] == EXIT)
        items = place(RUNNING, PosX=exit_x - 7, PosY=exit_y + 12) + ["room", "%d.FadeSpeed" % PALETTE,
                                                                     "%d.FadeFlag" % PALETTE]
        values = run(self, [], items, RUNNING + 40, enter=False)
        frames = [f for f in range(RUNNING + 1, RUNNING + 41) if f in values]
        fading = next(f for f in frames if values[f]["%d.FadeSpeed" % PALETTE] == "28")
        self.assertEqual(values[fading]["room"], "ref room 1")
        into = next(f for f in frames if values[f]["room"] == "ref room 3")
        # 756 / 28 = 27 steps of fade, then the step of contact that finds it complete.
        self.assertGreaterEqual(into - fading, 27)
        self.assertLessEqual(into - fading, 30)


class TriggerTest(unittest.TestCase):
    def test_the_water_trigger_raises_the_water_4_px_a_step(self):
        furniture = [{"x": 400, "y": 440, "object": WATER_TRIGGER}]
        level = "%d.WaterLevel" % STAGE
        items = ["@%d:%d.WaterLevel=300" % (RUNNING, STAGE), "@%d:%d.WaterLevelUp=280" % (RUNNING, WATER_TRIGGER)]
        items += place(RUNNING, PosX=400) + [level, "%d.activate" % WATER_TRIGGER]
        values = run(self, furniture, items, RUNNING + 10)
        self.assertEqual(series(values, level, range(RUNNING + 1, RUNNING + 8)),
                         ["296", "292", "288", "284", "280", "280", "280"])
        # Switched on by the contact, off once the water reached its upper limit.
        self.assertEqual([values[RUNNING + 1]["%d.activate" % WATER_TRIGGER],
                          values[RUNNING + 6]["%d.activate" % WATER_TRIGGER]], ["1", "0"])

    def test_the_spawn_trigger_lets_the_enemy_in_and_removes_itself(self):
        furniture = [{"x": 600, "y": 424, "object": SPAWN_TRIGGER}]
        exists = "call.instance_exists(%d)" % SPAWN_TRIGGER
        items = place(RUNNING, PosX=600) + ["@%d:%s" % (RUNNING + 1, r) for r in
                                            (exists, "%d.x" % ENEMY, "%d.y" % ENEMY,
                                             "%d.TargetLeftBoundary" % STAGE, "call.instance_number(%d)" % ENEMY)]
        values = run(self, furniture, items, RUNNING + 1)
        got = values[RUNNING + 1]
        self.assertEqual([got[exists], got["%d.x" % ENEMY], got["%d.y" % ENEMY], got["%d.TargetLeftBoundary" % STAGE],
                          got["call.instance_number(%d)" % ENEMY]], ["0", "468", "232", "440", "1"])


class WaterAndMarkerTest(unittest.TestCase):
    def test_the_splash_sounds_rides_the_water_line_and_goes_at_its_last_frame(self):
        made = "@%d:call.instance_create_depth(200,300,0,%d)" % (RUNNING, SPLASH)
        items = ["@%d:%d.WaterLevel=300" % (RUNNING, STAGE), made, "@%d:%d.WaterLevel=280" % (RUNNING + 2, STAGE)]
        frames = range(RUNNING, RUNNING + 40)
        items += ["@%d:%s" % (f, r) for f in frames for r in ("call.instance_exists(%d)" % SPLASH, "%d.y" % SPLASH,
                                                             "%d.image_index" % SPLASH, "call.audio_is_playing(2)")]
        values = run(self, [], items, RUNNING + 40)
        self.assertEqual(values[RUNNING]["call.audio_is_playing(2)"], "1")
        self.assertEqual(values[RUNNING + 3]["%d.y" % SPLASH], "280")
        alive = [f for f in frames if values[f]["call.instance_exists(%d)" % SPLASH] == "1"]
        # Frames 0 to 6 at 4 steps each; the Step that finds frame 7 removes it.
        last = alive[-1]
        self.assertEqual(values[last]["%d.image_index" % SPLASH], "6")
        self.assertEqual(values[last + 1]["call.instance_exists(%d)" % SPLASH], "0")
        self.assertIn(len(alive), range(26, 31))

    def test_the_sound_trigger_loops_its_sound_while_the_player_is_near_its_target(self):
        furniture = [{"x": 600, "y": 300, "object": SOUND_TRIGGER}, {"x": 200, "y": 428, "object": SOUND_TARGET}]
        playing = "call.audio_is_playing(10)"
        items = ["@%d:%s" % (RUNNING, playing)] + place(RUNNING, PosX=400) + ["@%d:%s" % (RUNNING + 5, playing)]
        values = run(self, furniture, items, RUNNING + 5)
        self.assertEqual([values[RUNNING][playing], values[RUNNING + 5][playing]], ["1", "0"])

    def test_the_countdown_puts_up_bubbles_in_the_fixed_order(self):
        # The water line above the player: the player's water events make the countdown; its air
        # is set just above the first bubble.
        items = ["@%d:%d.WaterEnabled=true" % (RUNNING, STAGE), "@%d:%d.WaterLevel=300" % (RUNNING, STAGE),
                 "@%d:35.AirTimer=305" % (RUNNING + 5), "%d.CountdownSprite" % COUNTDOWN, "35.AirTimer"]
        values = run(self, [], items, RUNNING + 5 + 555)
        shown = []
        for f in sorted(values):
            sprite = values[f].get("%d.CountdownSprite" % COUNTDOWN, "")
            if f > RUNNING + 5 and sprite not in ("", "-4") and (not shown or shown[-1][1] != sprite):
                shown.append((values[f]["35.AirTimer"], sprite))
        self.assertEqual([s for _, s in shown],
                         ["ref sprite %d" % n for n in (26, 23, 3, 26, 17, 3, 12, 18, 3, 26)])
        # One bubble every 60 steps of air.
        airs = [float(a) for a, _ in shown]
        self.assertEqual({round(airs[k] - airs[k + 1]) for k in range(len(airs) - 1)}, {60})

    def test_the_marker_blinks_over_the_player_and_goes(self):
        items = ["@%d:call.instance_create_depth(0,0,0,%d)" % (RUNNING, MARKER)]
        items += place(RUNNING, Facing=-1)
        frames = range(RUNNING + 1, RUNNING + 62)
        items += ["@%d:%s" % (f, r) for f in frames for r in ("%d.Timer" % MARKER, "%d.image_alpha" % MARKER,
                                                             "%d.x" % MARKER, "35.PosX",
                                                             "call.instance_exists(%d)" % MARKER)]
        values = run(self, [], items, RUNNING + 61)
        seen = {int(values[f]["%d.Timer" % MARKER]): float(values[f]["%d.image_alpha" % MARKER])
                for f in frames if values[f]["call.instance_exists(%d)" % MARKER] == "1"}
        visible = sorted(t for t, a in seen.items() if a > 0)
        hidden = sorted(t for t, a in seen.items() if a < 0)
        self.assertEqual(visible, list(range(9, 17)) + list(range(25, 33)) + list(range(41, 49)) + list(range(57, 60)))
        self.assertEqual(hidden, list(range(1, 9)) + list(range(17, 25)) + list(range(33, 41)) + list(range(49, 57)))
        first = RUNNING + 1
        self.assertEqual(float(values[first]["%d.x" % MARKER]), float(int(float(values[first]["35.PosX"]) - 6)))
        self.assertNotIn("1", [values[f]["call.instance_exists(%d)" % MARKER] for f in frames[-2:]])


if __name__ == "__main__":
    unittest.main()
