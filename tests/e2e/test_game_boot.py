"""The game of game/ boots in the game's own runner offscreen: the global controller's Game Start
sets the framework globals, sizes, centres and captions the window, fetches the shader handles and
leaves the start-up room; in the stage room its Create makes the six controllers. The state is read
between frames by the probe runner (tests/helpers/GameProbe.cpp)."""
import copy
import json
import math
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_content_game, game_content, game_manifest, run_binary, game_probe_binary, temp_dir  # noqa: E402
from runnerharness import run_game_probe  # noqa: E402
from test_surfaces import read_png  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
GAME = os.path.join(ROOT, "game")
CONTROLLER = 29
# The top row of the stage room's ground where the player starts.
GROUND = game_content().STAGE_GROUND * game_content().TILE
# The controllers the global controller makes, in creation order.
CONTROLLERS = [9, 34, 3, 7, 1, 4]
TITLE = "_" * 20 + "0" * 28

# (global, typeof, value as string() prints it), in the order Game Start sets them; the stage room's
# stage controller has set StageRoom to its room since.
GAME_START_GLOBALS = [
    ("WindowTitle", "string", TITLE), ("StartRoom", "ref", "ref room 1"), ("DevMode", "bool", "0"),
    ("Width", "number", "320"), ("Height", "number", "224"), ("ScreenBuffer", "number", "8"),
    ("KeyboardControl", "array", "[ 38,40,37,39,90,88,67,32,13 ]"),
    ("GroundSpeedcap", "bool", "0"), ("AirSpeedcap", "bool", "0"), ("RolljumpControl", "bool", "0"),
    ("QaFloorCollision", "bool", "0"), ("QbSlopePhysics", "bool", "1"), ("QbDeathRestart", "bool", "1"),
    ("QcCrouch", "bool", "0"), ("QcWallCollision", "bool", "1"), ("QdCamera", "bool", "0"),
    ("SmoothRotation", "bool", "0"), ("FixRollJump", "bool", "0"), ("NoRollSpeedLimit", "bool", "0"),
    ("BetterPlayerTileGrip", "bool", "1"), ("Character", "number", "0"), ("StartFullscreen", "number", "0"),
    ("WindowSize", "number", "3"), ("MusicVolume", "number", "1"), ("SoundVolume", "number", "1"),
    ("StageRoom", "ref", "ref room 1"), ("People", "number", "0"), ("WrongPeople", "number", "0"),
    ("MusicStop", "number", "0"),
    ("FontDefault", "ref", "ref font 0"), ("FontMenu", "ref", "ref font 1"), ("FontCard", "ref", "ref font 2"),
    ("FontDigits1", "ref", "ref font 3"), ("FontDigits2", "ref", "ref font 4"),
]
SHADER_HANDLES = [
    "PalFadeValue", "PalFadeMode", "PalFadeColour", "PalBoundary", "PalTexelSize1", "PalUVs1", "PalIndex1",
    "PalTex1", "PalTexelSize2", "PalUVs2", "PalIndex2", "PalTex2", "PrlActive", "PrlPos", "PrlWidth",
    "PrlHeight", "PrlScaleY", "PrlOffset", "PrlIncHeight", "PrlIncStep", "PrlMapSize",
]


def manifest():
    return game_manifest()


def boot(changed, items, frames=3):
    """Builds the game (its manifest after changed(m)) beside its shaders and runs it for frames."""
    with temp_dir() as d:
        m = copy.deepcopy(manifest())
        changed(m)
        # The player's steps probe the stage room's collision tiles.
        game = build_content_game(d, m, collision_files=True)
        code, out, err, values = run_game_probe(["-game", game], items, frames, cwd=d)
    values.pop(0, None)
    return code, out, err, values


def instances(text):
    """The probe's instance list as (object, x, y, depth) tuples."""
    return [tuple(int(float(n)) for n in found)
            for found in re.findall(r"(\d+)\((-?[\d.]+),(-?[\d.]+),(-?[\d.]+)\)", text)]


class GameBootTest(unittest.TestCase):
    def test_the_game_starts_in_the_stage_room_with_its_window_and_globals(self):
        items = (["room", "instances", "call.window_get_width", "call.window_get_height",
                  "call.window_get_caption", "call.window_get_x", "call.window_get_y", "call.display_get_width",
                  "call.display_get_height", "call.window_get_fullscreen"]
                 + ["global." + name for name, _, _ in GAME_START_GLOBALS]
                 + ["typeof:global." + name for name, _, _ in GAME_START_GLOBALS]
                 + ["global." + name for name in SHADER_HANDLES])
        code, out, err, values = boot(lambda m: None, items)
        self.assertEqual(code, 0, out + err)
        self.assertIn("###game_end###0", out)
        self.assertNotIn("UNSUPPORTED RESOLUTION", out)
        self.assertEqual(sorted(values), [1, 2, 3])
        last = values[3]
        self.assertEqual(last["room"], "ref room 1")
        self.assertEqual((last["call.window_get_width"], last["call.window_get_height"]), ("960", "672"))
        self.assertEqual(last["call.window_get_caption"], TITLE)
        self.assertEqual(last["call.window_get_fullscreen"], "0")
        # Centred on the display.
        self.assertEqual(float(last["call.window_get_x"]), (float(last["call.display_get_width"]) - 960) // 2)
        self.assertEqual(float(last["call.window_get_y"]), (float(last["call.display_get_height"]) - 672) // 2)
        for name, kind, value in GAME_START_GLOBALS:
            with self.subTest(name=name):
                self.assertEqual(last["global." + name], value)
                self.assertEqual(last["typeof:global." + name], kind)
        # Every uniform of the game's two shaders is there: each handle is a real index.
        for name in SHADER_HANDLES:
            with self.subTest(handle=name):
                self.assertGreaterEqual(float(last["global." + name]), 0)
        # One controller each, in creation order, at the global controller's position and depth; the
        # background and palette controllers move to their own depths, drawn first.
        made = [i for i in instances(last["instances"]) if i[0] in CONTROLLERS + [CONTROLLER]]
        depths = {9: 9999, 34: 10000}
        self.assertEqual(made, [(o, 16, 32, depths.get(o, -100)) for o in [CONTROLLER] + CONTROLLERS])

    def test_the_stage_room_plays_with_the_player_running_right(self):
        # The game as it ships: the right arrow held from the first frame in the stage room on. Once the
        # room has faded in, the player lands on the floor (its top row the stage's ground), runs right on
        # it, speeding up, and the view follows it once it passes the middle of the game area; it is
        # still short of the first hill.
        PLAYER, STAGE, CAMERA, FRAMES = 35, 32, 7, 125
        reads = ["%d.PosX" % PLAYER, "%d.PosY" % PLAYER, "%d.Grounded" % PLAYER, "%d.Gsp" % PLAYER,
                 "%d.ViewX" % CAMERA, "call.instance_number(%d)" % STAGE]
        # The HUD's stage start fades the room in: on the first frame the fade runs.
        fades = ["@1:typeof:34.FadeFlag", "@1:34:fade_check(1)", "@1:34:fade_check(2)"]
        code, out, err, values = boot(lambda m: None, ["@1:call.keyboard_key_press(39)"] + fades + reads, FRAMES)
        self.assertEqual(code, 0, out[-3000:] + err[-3000:])
        self.assertNotIn("NO objPlayer OBJECT FOUND", out)
        self.assertEqual([values[1][i[3:]] for i in fades], ["number", "1", "1"])
        # The player waits while the room fades in (21 palette draws), then lands and runs.
        self.assertEqual({values[f]["%d.PosX" % PLAYER] for f in range(1, 23)}, {"160"})
        frames = range(26, FRAMES + 1)
        self.assertEqual({values[f]["call.instance_number(%d)" % STAGE] for f in frames}, {"1"})
        self.assertEqual({values[f]["%d.Grounded" % PLAYER] for f in frames}, {"1"})
        self.assertEqual({math.floor(float(values[f]["%d.PosY" % PLAYER])) for f in frames}, {GROUND - 20})
        xs = [float(values[f]["%d.PosX" % PLAYER]) for f in frames]
        self.assertTrue(all(b > a for a, b in zip(xs, xs[1:])), xs)
        speeds = [float(values[f]["%d.Gsp" % PLAYER]) for f in frames]
        self.assertTrue(all(b >= a for a, b in zip(speeds, speeds[1:])), speeds)
        self.assertGreater(xs[-1], 350)
        # The view keeps the player within 16 px right of the middle (160 of 320).
        view = float(values[FRAMES]["%d.ViewX" % CAMERA])
        self.assertGreater(view, 0)
        self.assertLessEqual(math.floor(xs[-1]) - view, 160 + 16)
        self.assertGreaterEqual(math.floor(xs[-1]) - view, 144)

    def test_the_player_stands_on_the_collision_tiles_of_the_stage_room(self):
        # The stage room's collision layers hold ground from its ground row down; the player, placed at
        # that row's top, lands on it: its feet (y + 20) on the ground's top row.
        PLAYER = 35
        below, above = "29:tile_check(160,%d,0,0)" % (GROUND + 2), "29:tile_check(160,%d,0,0)" % (GROUND - 2)
        items = ["global.TileLayers", below, above,
                 "%d.x" % PLAYER, "%d.y" % PLAYER, "screen:frame.png",
                 # The stage start's fade in, done at once.
                 "@1:34.FadeValue=756", "@1:34.FadeSpeed=0"]
        with temp_dir() as d:
            game = build_content_game(d, manifest(), collision_files=True)
            env = {"GAME_PROBE": ";".join(items), "GAME_PROBE_FRAMES": "2", "XDG_DATA_HOME": os.path.join(d, "data")}
            code, out, err = run_binary(game_probe_binary(), ["-game", game], cwd=d, extra_env=env)
            shot = os.path.join(d, "data", "Platformer", "frame.png")
            width, height, rows = read_png(shot)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("Error opening binary file", out)
        self.assertNotIn("specified tilemap not found", out)
        values = {line.split(" ", 3)[2]: line.split(" ", 3)[3] for line in out.splitlines()
                  if line.startswith("probe 2 ")}
        self.assertRegex(values["global.TileLayers"], r'^\[ ref tilemap \d+,ref tilemap \d+,"colLayerA","colLayerB" \]$')
        self.assertEqual(values[below], "1")
        self.assertEqual(values[above], "0")
        self.assertEqual((values["%d.x" % PLAYER], values["%d.y" % PLAYER]), ("160", str(GROUND - 20)))
        # The frame: the grass's light top edge below the player (its shell as drawn), whose feet reach
        # the ground's top.
        content = game_content()
        grass = content.tiledata.GRASS_LIGHT + (255,)
        player = {c + (255,) for c in content.PLAYER_COLOURS}
        ground_rows = [y for y, row in enumerate(rows) if grass in row]
        player_rows = [y for y, row in enumerate(rows) if player & set(row)]
        self.assertTrue(ground_rows and player_rows, "no ground or no player in the frame")
        self.assertLess(player_rows[0], ground_rows[0])
        # The feet on the ground: the player's lowest row within a pixel of the game area (three
        # of the window) of the ground's top.
        self.assertGreaterEqual(player_rows[-1], ground_rows[0] - 3)
        self.assertGreater(ground_rows[0], height // 4)

    def test_the_group_bodies_publish_their_scripts_as_global_methods(self):
        published = ["animation_play", "animation_set", "player_damage", "fade_perform", "application_set_size",
                     "object_is_onscreen", "object_set_unload", "PlayerStartup", "PlayerRotation", "level_create",
                     "tile_get_angle", "PlayerAnimate", "PlayerWaterEvents", "object_act_solid",
                     "object_check_player", "audio_sfx_play", "audio_bgm_play", "background_layer_setup",
                     "draw_anisprite", "palette_load", "PlayerDebugModeSetup", "PlayerDebugMode",
                     "PlayerDebugModeDisplay"]
        # Only scripts are published: the HUD controller's method is no global.
        absent = ["CheckEnd"]
        code, out, err, values = boot(lambda m: None, ["typeof:global." + n for n in published + absent], 1)
        self.assertEqual(code, 0, out + err)
        for name in published:
            with self.subTest(name=name):
                self.assertEqual(values[1]["typeof:global." + name], "method")
        for name in absent:
            with self.subTest(name=name):
                self.assertNotEqual(values[1]["typeof:global." + name], "method")

    def test_the_cursor_is_hidden_while_fullscreen(self):
        # The global controller's Step, in the frame after each switch.
        items = ["@1:call.window_get_cursor", "@1:call.window_set_fullscreen(1)", "@2:call.window_get_fullscreen",
                 "@2:call.window_get_cursor", "@2:call.window_set_fullscreen(0)", "@3:call.window_get_fullscreen",
                 "@3:call.window_get_cursor"]
        code, out, err, values = boot(lambda m: None, items, 3)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(values[1]["call.window_get_cursor"], "0")
        self.assertEqual((values[2]["call.window_get_fullscreen"], values[2]["call.window_get_cursor"]), ("1", "-1"))
        self.assertEqual((values[3]["call.window_get_fullscreen"], values[3]["call.window_get_cursor"]), ("0", "0"))

    def test_every_instance_of_the_room_gets_the_framework_variables(self):
        # The global controller itself is made by the room, not by instance_create: its variables come
        # from its Room Start, which initialises every instance; the controllers get theirs when made.
        groups = [("Obj_AnimDuration", "0"), ("Obj_AnimTimer", "0"), ("image_speed", "0"), ("Obj_SolidX", "0"),
                  ("Obj_SolidMap", "[ 0 ]"), ("Obj_SolidPush", "0"), ("Obj_HitY", "0"),
                  ("Obj_TriggerBottom", "0"), ("Obj_UnloadType", "0"), ("Obj_UnloadData", "[  ]")]
        items = ["%d.%s" % (o, name) for o in (CONTROLLER, 4) for name, _ in groups]
        items += ["typeof:%d.Obj_SolidPush" % CONTROLLER, "typeof:%d.Obj_UnloadType" % CONTROLLER]
        code, out, err, values = boot(lambda m: None, items, 1)
        self.assertEqual(code, 0, out + err)
        for o in (CONTROLLER, 4):
            for name, value in groups:
                with self.subTest(object=o, name=name):
                    self.assertEqual(values[1]["%d.%s" % (o, name)], value)
        self.assertEqual(values[1]["typeof:%d.Obj_SolidPush" % CONTROLLER], "bool")
        self.assertEqual(values[1]["typeof:%d.Obj_UnloadType" % CONTROLLER], "bool")

    def test_instance_create_floors_the_position_and_takes_the_callers_depth(self):
        code, out, err, values = boot(lambda m: None, ["29:instance_create(10.7,20.2,5)", "instances"], 1)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(instances(values[1]["instances"])[-1], (5, 10, 20, -100))

    def test_the_activation_range_starts_a_column_before_the_view(self):
        # instance_activate_range(300): from x 128, 768 wide; (-1): from -256. The background controller
        # stays at x 16, the renderer controller is moved to x 500; both are deactivated first.
        items = ["3.x=500", "call.instance_deactivate_object(9)", "call.instance_deactivate_object(3)",
                 "29:instance_activate_range(300)", "call.instance_exists(9)", "call.instance_exists(3)",
                 "29:instance_activate_range(-1)", "call.instance_exists(9)"]
        code, out, err, values = boot(lambda m: None, items, 1)
        self.assertEqual(code, 0, out + err)
        lines = [line.split(" ", 3)[3] for line in out.splitlines() if line.startswith("probe 1 ")]
        self.assertEqual([lines[4], lines[5], lines[7]], ["0", "1", "1"])

    def test_fades_set_the_palette_controllers_state(self):
        # (call, then the palette controller's FadeValue, FadeMode, FadeSpeed, FadeBlend), in sequence.
        steps = [
            ("fade_perform(0,0,0)", "0", "0", "0", "0"),        # instant fade out: covered at once
            ("fade_perform(1,5,1)", "0", "1", "36", "5"),       # gradual fade in starts from 0
            ("fade_perform(0,2,100)", "756", "0", "756", "2"),  # speed clamped to 756; fade out from 756
            ("fade_perform(1,3,-1)", "756", "1", "0", "3"),     # a negative speed is 0: instant fade in
            ("fade_perform(0,4,0.5)", "756", "0", "18", "4"),   # gradual fade out starts from 756
        ]
        items = ["34:fade_check(3)"]
        for call, *_ in steps:
            items += ["34:" + call] + ["34.Fade" + v for v in ("Value", "Mode", "Speed", "Blend")]
        code, out, err, values = boot(lambda m: None, items, 1)
        self.assertEqual(code, 0, out + err)
        frame = values[1]
        self.assertEqual(frame["34:fade_check(3)"], "0")
        # Every item of a frame is read in order; the dictionary keeps the last reading of an item, so
        # read the lines themselves.
        lines = [line.split(" ", 3)[2:] for line in out.splitlines() if line.startswith("probe 1 34")]
        readings = iter(lines[1:])
        for call, *expected in steps:
            with self.subTest(call=call):
                self.assertEqual(next(readings)[0], "34:" + call)
                self.assertEqual([next(readings)[1] for _ in expected], expected)

    def test_a_uniform_missing_from_its_shader_gives_the_handle_minus_one(self):
        # The fade shader's fragment stage without u_colour: the handle is -1, the others are found.
        def without_colour(m):
            m["shaders"][0]["fragment"] = "no_colour.fsh"
        with temp_dir() as d:
            with open(os.path.join(d, "no_colour.fsh"), "w") as f:
                f.write("#version 330 core\nin vec4 v_colour;\nin vec2 v_texcoord;\nuniform float u_step;\n"
                        "uniform int u_mode;\nout vec4 o_colour;\n"
                        "void main() { o_colour = v_colour * (u_step / 756.0) * float(u_mode); }\n")
            m = manifest()
            without_colour(m)
            game = build_content_game(d, m, collision_files=True)
            code, out, err, values = run_game_probe(
                ["-game", game], ["room", "global.PalFadeValue", "global.PalFadeMode", "global.PalFadeColour"], 1,
                cwd=d)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(values[1]["room"], "ref room 1")
        self.assertEqual(values[1]["global.PalFadeColour"], "-1")
        self.assertGreaterEqual(float(values[1]["global.PalFadeValue"]), 0)
        self.assertGreaterEqual(float(values[1]["global.PalFadeMode"]), 0)

    def test_the_controller_of_the_start_up_room_makes_no_controllers(self):
        # The global controller made persistent: the start-up room's instance comes along into the
        # stage room, which holds no other; its Create, run in room 0, made nothing.
        def persistent_alone(m):
            m["objects"][CONTROLLER]["persistent"] = True
            m["rooms"][1]["instances"] = []
            for layer in m["rooms"][1]["layers"]:
                if "instances" in layer:
                    layer["instances"] = []
        code, out, err, values = boot(persistent_alone, ["room", "instances"], 1)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(values[1]["room"], "ref room 1")
        self.assertEqual([i[0] for i in instances(values[1]["instances"])], [CONTROLLER])


if __name__ == "__main__":
    unittest.main()
