"""The picture and the music of the real game in its stage room, run by the probe runner: the
renderer's two surfaces and their composition (the fade shader, the alpha test), the palette
controller's fade and palette swap, the background controller's grey, the animation clock, the HUD's
stage start and game-over banner, and the audio controller's music on SDL's disk output."""
import copy
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_content_game, game_content, run_binary, game_probe_binary, temp_dir  # noqa: E402
from runnerharness import game_manifest as content_manifest  # noqa: E402
from test_player_physics import stage_manifest  # noqa: E402
from test_surfaces import read_png  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
AUDIO, RENDERER, PALETTE, HUD, PLAYER, STAGE = 1, 3, 34, 25, 35, 32
GREY, BLACK = (128, 128, 128, 255), (0, 0, 0, 255)
CONTENT = game_content()
# The player's shell as drawn (the stage palette's colour set 1 shows its colours as drawn) and as
# the water palette shows it, and the banner's strip.
SHELL = CONTENT.SHELL + (255,)
WATER_SHELL = CONTENT.PALETTES["palette_water.png"][0](CONTENT.SHELL) + (255,)
BANNER = CONTENT.BANNER_RED + (255,)
# Objects added for the animation clock, after the game's objects: plain instances of the
# player's four-image sprite.
_GAME_OBJECTS = len(content_manifest()["objects"])
ANIMATED = [_GAME_OBJECTS + n for n in range(3)]
# The window is three times the game area.
SCALE = 3
# The stage music's length (sound 9).
STAGE_MUSIC_LENGTH = content_manifest()["sounds"][9]["duration"]


def without_backgrounds(m):
    """The game with no background layers in its rooms: the background controller's clear colour
    shows behind the terrain."""
    for room in m["rooms"]:
        if room is not None:
            room["layers"] = [layer for layer in room.get("layers", []) if layer["type"] != 1]
    return m


def game_manifest():
    """The game with three animated instances in its stage room, and without the stage controller,
    whose Create would start the stage music, or the rooms' background layers. The player keeps only
    its Create (its steps read the stage controller)."""
    m = without_backgrounds(content_manifest())
    player = m["objects"][PLAYER]
    player["events"] = [e for e in player["events"] if e["type"] == 0]
    room = m["rooms"][1]
    # The stage controller goes, and the furniture with it (its steps read the stage controller).
    furniture = next(layer for layer in room["layers"] if layer["name"] == "Furniture")
    stage = [i["id"] for i in room["instances"] if i["object"] == STAGE] + furniture["instances"]
    furniture["instances"] = []
    room["instances"] = [i for i in room["instances"] if i["id"] not in stage]
    room["layers"][0]["instances"] = [i for i in room["layers"][0]["instances"] if i not in stage]
    for n, obj in enumerate(ANIMATED):
        assert len(m["objects"]) == obj
        m["objects"].append({"name": "anim_%d" % n, "sprite": 0})
        room["instances"].append({"x": 40 + 40 * n, "y": 40, "object": obj, "id": 100050 + n})
        room["layers"][0]["instances"].append(100050 + n)
    return m


def run(test, items, frames, manifest=None, shots=(), env=None):
    """Runs the game with the probe items; returns (values, console, pictures by file name)."""
    with temp_dir() as d:
        game = build_content_game(d, manifest or game_manifest(), collision_files=True)
        extra = {"GAME_PROBE": ";".join(items), "GAME_PROBE_FRAMES": str(frames),
                 "XDG_DATA_HOME": os.path.join(d, "data")}
        extra.update(env or {})
        code, out, err = run_binary(game_probe_binary(), ["-game", game], cwd=d, extra_env=extra, timeout=120)
        test.assertEqual(code, 0, out[-3000:] + err[-3000:])
        pictures = {name: read_png(os.path.join(d, "data", "Platformer", name)) for name in shots}
    values = {}
    for line in out.splitlines():
        at = line.find("probe ")
        if at >= 0 and line[at + 6:at + 7].isdigit():
            _, frame, item, *value = line[at:].split(" ", 3)
            values.setdefault(int(frame), {})[item] = value[0] if value else ""
    return values, out, pictures


def each(frames, *reads):
    return ["@%d:%s" % (f, r) for f in frames for r in reads]


def pixel(picture, x, y):
    """The pixel at (x, y) of the game area; the window shows it at three times its size."""
    return picture[2][y * SCALE + 1][x * SCALE + 1]


class PictureTest(unittest.TestCase):
    def test_the_surfaces_and_the_fade_in_of_the_stage_start(self):
        reads = ["%d.SurfaceLow" % RENDERER, "%d.SurfaceHigh" % RENDERER, "%d.view_surface_id" % RENDERER,
                 "%d.FadeMode" % PALETTE, "%d.FadeSpeed" % PALETTE, "%d.CardValue" % HUD,
                 "%d.UpdateAnimations" % RENDERER, "4.IgnoreInput"]
        values, _, shots = run(self, each([1], *reads) + each(range(1, 23), "%d.FadeValue" % PALETTE)
                               + ["@1:screen:first.png", "@22:screen:shown.png"], 22,
                               shots=["first.png", "shown.png"])
        first = values[1]
        low, high = first["%d.SurfaceLow" % RENDERER], first["%d.SurfaceHigh" % RENDERER]
        self.assertNotEqual(low, high)
        self.assertEqual(first["%d.view_surface_id" % RENDERER].strip("[ ]").split(",")[0], low)
        self.assertEqual([first["%d.FadeMode" % PALETTE], first["%d.FadeSpeed" % PALETTE]], ["1", "36"])
        self.assertEqual(first["%d.CardValue" % HUD].replace(" ", "").split(",")[1].rstrip("]"), "3")
        self.assertEqual([first["%d.UpdateAnimations" % RENDERER], first["4.IgnoreInput"]], ["1", "0"])
        # Each palette Draw moves the fade by 36: 756 after 21 of them.
        fade = [values[f]["%d.FadeValue" % PALETTE] for f in range(1, 23)]
        self.assertEqual(fade, [str(36 * (f - 1)) for f in range(1, 22)] + ["756"])
        # The surfaces' sizes: the low one with the screen buffer on both sides.
        low, high = low.split(" ")[-1], high.split(" ")[-1]
        values, _, _ = run(self, ["@1:call.surface_get_width(%s)" % low, "@1:call.surface_get_height(%s)" % low,
                                  "@1:call.surface_get_width(%s)" % high, "@1:call.surface_get_height(%s)" % high],
                           1)
        self.assertEqual([values[1][k] for k in ("call.surface_get_width(%s)" % low,
                                                 "call.surface_get_height(%s)" % low,
                                                 "call.surface_get_width(%s)" % high,
                                                 "call.surface_get_height(%s)" % high)],
                         ["336", "224", "320", "224"])
        # Frame 1 is fully faded; from frame 22 the room shows: grey where nothing is drawn, the player
        # as the stage palette shows it above the water.
        width, height, rows = shots["first.png"]
        self.assertEqual((width, height), (320 * SCALE, 224 * SCALE))
        self.assertEqual({p for row in rows for p in row}, {BLACK})
        shown = shots["shown.png"]
        self.assertEqual(pixel(shown, 4, 4), GREY)
        colours = {p for row in shown[2] for p in row}
        self.assertIn(SHELL, colours)
        self.assertNotIn(WATER_SHELL, colours)

    def test_the_third_blend_fade_gets_a_third_of_the_value(self):
        # Held at 100 (speed 0): the shader's step is 33, which lets only red in at a quarter.
        items = ["@1:%d.FadeSpeed=0" % PALETTE, "@1:%d.FadeValue=100" % PALETTE, "@1:%d.FadeBlend=2" % PALETTE,
                 "@3:screen:third.png"]
        _, _, shots = run(self, items, 3, shots=["third.png"])
        self.assertEqual(pixel(shots["third.png"], 4, 4), (32, 0, 0, 255))

    def test_the_stage_start_in_room_2_shows_the_picture_at_once(self):
        m = game_manifest()
        copied = copy.deepcopy(m["rooms"][1])
        for instance in copied["instances"]:
            instance["id"] += 1000
        for layer in copied["layers"]:
            if "instances" in layer:
                layer["instances"] = [i + 1000 for i in layer["instances"]]
        m["rooms"].append(copied)
        m["header"]["room_order"].append(2)
        values, _, _ = run(self, ["@1:call.room_goto(2)", "@1+:%d:PlayerStartup()" % PLAYER, "@2:room", "@2:%d.FadeValue" % PALETTE,
                                  "@2:%d.FadeSpeed" % PALETTE], 2, manifest=m)
        self.assertEqual([values[2]["room"], values[2]["%d.FadeValue" % PALETTE],
                          values[2]["%d.FadeSpeed" % PALETTE]], ["ref room 2", "756", "0"])

    def test_the_banner_slides_in_over_the_room_through_the_alpha_test(self):
        frames = range(23, 33)
        values, _, shots = run(self, ["@22:%d.GameOverShow=true" % HUD] + each(frames, "%d.GameOverValue" % HUD)
                               + ["@22:screen:room.png", "@32:screen:banner.png"], 32,
                               shots=["room.png", "banner.png"])
        lefts = [values[f]["%d.GameOverValue" % HUD].strip("[ ]").split(",")[0] for f in frames]
        rights = [values[f]["%d.GameOverValue" % HUD].strip("[ ]").split(",")[1] for f in frames]
        self.assertEqual(lefts, ["24", "40", "56", "72", "88", "104", "120", "128", "128", "128"])
        self.assertEqual(rights, ["312", "296", "280", "264", "248", "232", "216", "208", "208", "208"])
        room, banner = shots["room.png"], shots["banner.png"]
        # The banner: the two pieces, centred at 128 and 208, meet at the middle (the high surface keeps
        # what earlier frames drew, so each piece trails its strip to its side); outside them the
        # transparent overlay leaves the room's pixels as they were.
        self.assertEqual(pixel(banner, 128 - 40 + 5, 112 - 16 + 10), BANNER)
        self.assertEqual(pixel(banner, 208 - 40 + 5, 112 - 16 + 10), BANNER)
        for x, y in [(4, 4), (300, 20), (60, 60), (160, 90)]:
            with self.subTest(x=x, y=y):
                self.assertEqual(pixel(banner, x, y), pixel(room, x, y))

    def test_the_animation_clock(self):
        a, b, c = ANIMATED
        setup = ["@1:%d.Obj_AnimDuration=3" % a, "@1:%d.Obj_AnimTimer=3" % a,
                 "@1:%d.Obj_AnimDuration=1" % b, "@1:%d.Obj_AnimTimer=1" % b, "@1:%d.Obj_AnimLoopframe=1" % b,
                 "@1:%d.Obj_AnimDuration=-1" % c, "@1:%d.Obj_AnimTimer=1" % c, "@1:%d.image_index=3" % c,
                 "@1:%d.Obj_AnimLoopframe=1" % c]
        frames = range(2, 9)
        values, _, _ = run(self, setup + each(frames, *["%d.image_index" % o for o in ANIMATED])
                           + each([1, 8], "%d.AnimationTime" % RENDERER), 8)
        images = {o: [values[f]["%d.image_index" % o] for f in frames] for o in ANIMATED}
        self.assertEqual(images[a], ["0", "0", "1", "1", "1", "2", "2"])
        self.assertEqual(images[b], ["1", "2", "3", "1", "2", "3", "1"])
        self.assertEqual(images[c], ["2", "1", "0", "2", "1", "0", "2"])


class PaletteTest(unittest.TestCase):
    def test_palette_load_from_another_object_is_refused(self):
        values, out, _ = run(self, ["@2:%d:palette_load(0,45)" % PLAYER, "@2:%d:palette_get_colour(0,0)" % PLAYER,
                                    "@3:screen:frame.png"], 3, shots=["frame.png"])
        self.assertIn("WARNING: palette_load function has been called outside of objPalette controller! "
                      "Skipping...", out)
        self.assertEqual(values[2]["%d:palette_get_colour(0,0)" % PLAYER], "1")


    def test_the_water_surface_is_the_boundary_between_the_two_palettes(self):
        # The stage room without the HUD (the fade at rest, the picture shown): the rows of the game area
        # above the water surface's screen row take palette 1, the rows from it down palette 2 (the water
        # palette recolours the shell to WATER_SHELL).
        def rows_of(items):
            _, _, shots = run(self, items + ["@3:screen:frame.png"], 3, manifest=without_backgrounds(stage_manifest()),
                              shots=["frame.png"])
            found = {}
            for y in range(224):
                for x in range(320):
                    found.setdefault(pixel(shots["frame.png"], x, y), set()).add(y)
            return found

        dry = rows_of([])
        self.assertIn(SHELL, dry)
        self.assertNotIn(WATER_SHELL, dry)
        # The player stands at y 200, its origin 24 rows below its sprite's top, its shell's top row
        # `top` rows below that top: the screen row of room y 200.
        frame = CONTENT.player_animations()[0][0]
        top = min(y for y, line in enumerate(frame.px) if CONTENT.SHELL in line)
        row = min(dry[SHELL]) - top + 24
        wet = rows_of(["@1:%d.WaterEnabled=true" % STAGE, "@1:%d.WaterLevel=200" % STAGE])
        self.assertTrue(wet.get(SHELL) and wet.get(WATER_SHELL), sorted(wet))
        self.assertEqual((max(wet[SHELL]), min(wet[WATER_SHELL])), (row - 1, row))
        # Water above the whole view: palette 2 everywhere.
        wet = rows_of(["@1:%d.WaterEnabled=true" % STAGE, "@1:%d.WaterLevel=0" % STAGE])
        self.assertNotIn(SHELL, wet)
        self.assertIn(WATER_SHELL, wet)


class DrawScriptsTest(unittest.TestCase):
    def test_a_sprite_counter_and_a_tiled_area(self):
        # The renderer's counters are its map 0; a private counter starts at 0 and moves once a draw
        # while the animations run, the shared one (key -1) once a step.
        draw = "%d:draw_anisprite(0,4,0,0,0)" % PLAYER
        counter, shared = "call.ds_map_find_value(0,0)", "call.ds_map_find_value(0,-1)"
        frames = range(3, 8)
        items = ["@%d:%s" % (f, draw) for f in frames] + each(frames, counter, shared)
        items += ["@8:%d:draw_anisprite(0,0,1,0,0)" % PLAYER]
        values, out, _ = run(self, items, 8)
        self.assertEqual([values[f][counter] for f in frames], ["0", "1", "2", "3", "4"])
        self.assertEqual([int(values[f][shared]) - int(values[3][shared]) for f in frames], [0, 1, 2, 3, 4])
        self.assertIn("WARNING: draw_anisprite function called with duration equal 0 or less. Use regular "
                      "draw_sprite function!", out)
        # The player's 32-pixel-wide sprite tiled from x 5 to 40 on a grid through x 0, into surface 3:
        # columns 5 to 31 of the first copy, then columns 0 to 8 of the next, cut at x 40. Row 28
        # crosses the player's shell.
        target = ["@2:call.surface_create(64,64)", "@2:call.surface_set_target(3)",
                  "@2:%d:draw_sprite_tiled_area(0,0,0,0,5,0,40,47)" % PLAYER, "@2:call.surface_reset_target()"]
        xs = (4, 6, 12, 25, 38, 40, 41)
        reads = ["call.surface_getpixel(3,%d,28)" % x for x in xs]
        values, _, _ = run(self, target + each([2], *reads), 2)
        frame = CONTENT.player_animations()[0][0]

        def drawn(x):
            column = None if x < 5 or x > 40 else x if x < 32 else x - 32
            colour = None if column is None else frame.px[28][column]
            return "0" if colour is None else str(colour[0] + colour[1] * 256 + colour[2] * 65536)

        self.assertEqual([values[2][r] for r in reads], [drawn(x) for x in xs])
        self.assertNotEqual(drawn(12), "0")


class BackgroundTest(unittest.TestCase):
    def test_a_layer_record_and_a_layer_without_a_record(self):
        # The player's 32x48 sprite, on the player's texture page (its frames in rows of 16), as a
        # whole-sprite layer.
        background = 9
        page = 32 * CONTENT.PAGE_COLUMNS["player.png"]
        items = ["@2:%d:background_layer_add(0,0)" % background,
                 "@2:%d:background_layer_setup(0,100,16,-1,0,0.5,0,0,0,0,0)" % background,
                 "@2:%d.BGValues" % background, "@2:%d.BGColour" % background, "@3:%d.BGValues" % background]
        values, out, _ = run(self, items, 3)
        self.assertEqual(values[2]["%d.BGValues" % background].replace(" ", ""),
                         "[[116,16,-48,0.50,0,0,0,0,0,0,48,32,%d,0]]" % page)
        self.assertEqual(values[2]["%d.BGColour" % background], "8421504")
        # A second layer added but never set up: the Draw's guard shows the message and ends the game.
        with temp_dir() as d:
            game = build_content_game(d, game_manifest(), collision_files=True)
            extra = {"GAME_PROBE": "@2:%d:background_layer_add(0,0)" % background,
                     "GAME_PROBE_FRAMES": "5"}
            code, out, err = run_binary(game_probe_binary(), ["-game", game], cwd=d, extra_env=extra, timeout=120)
        self.assertIn("BACKGROUND PROCESS ERROR! \nAn error has occured.", out)
        self.assertNotIn("probe 4 ", out)


class MusicTest(unittest.TestCase):
    def music(self, items, frames):
        with temp_dir() as d:
            return run(self, items, frames, env={"SDL_AUDIODRIVER": "disk",
                                                 "SDL_DISKAUDIOFILE": os.path.join(d, "out.raw")})

    def test_the_stage_music_fades_out_over_its_stop_time_and_room_end_silences_it(self):
        track = "%d.PrimaryTrack" % AUDIO
        values, out, _ = self.music(["@1:%d:audio_bgm_play(-1,9)" % AUDIO] + each([1, 2], track), 2)
        record = values[2][track].strip("[ ]").replace(" ", "").split(",")
        voice = record[1]
        self.assertGreaterEqual(int(voice), 400000, out[-2000:])
        gain = "call.audio_sound_get_gain(%s)" % voice
        position = "call.audio_sound_get_track_position(%s)" % voice
        items = ["@1:%d:audio_bgm_play(-1,9)" % AUDIO, "@2:%d:audio_bgm_stop(-1,2)" % AUDIO]
        items += each(range(3, 8), gain)
        values, out, _ = self.music(items, 7)
        gains = [float(values[f][gain]) for f in range(3, 8)]
        for k, g in enumerate(gains):
            self.assertAlmostEqual(g, 1 - (k + 1) / 120, places=4)
        # The loop point: a position past the loop end (the music's length less 0.2 s) wraps back by it.
        past = STAGE_MUSIC_LENGTH - 0.15
        items = ["@1:%d:audio_bgm_play(-1,9)" % AUDIO, "@2:call.audio_sound_set_track_position(%s,%s)" % (voice, past),
                 "@3:" + position, "@1:call.audio_sound_length(9)"]
        values, out, _ = self.music(items, 3)
        length = float(values[1]["call.audio_sound_length(9)"])
        self.assertAlmostEqual(length, STAGE_MUSIC_LENGTH, places=4)
        self.assertLess(float(values[3][position]), past - (length - 0.2) + 0.5)
        # Room End stops everything.
        items = ["@1:%d:audio_bgm_play(-1,9)" % AUDIO, "@2:call.audio_is_playing(9)", "@3:call.room_restart()",
                 "@3+:%d:PlayerStartup()" % PLAYER,
                 "@8:call.audio_is_playing(9)"]
        values, out, _ = self.music(items, 8)
        self.assertEqual([values[2]["call.audio_is_playing(9)"], values[8]["call.audio_is_playing(9)"]], ["1", "0"])

    def test_the_stage_room_starts_its_music(self):
        # The stage controller's Create plays the stage's music on the primary track.
        m = content_manifest()
        with temp_dir() as d:
            values, out, _ = run(self, ["@2:%d.PrimaryTrack" % AUDIO, "@2:call.audio_is_playing(9)"], 2, manifest=m,
                                 env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": os.path.join(d, "out.raw")})
        voice = values[2]["%d.PrimaryTrack" % AUDIO].strip("[ ]").replace(" ", "").split(",")[1]
        self.assertGreaterEqual(int(voice), 400000)
        self.assertEqual(values[2]["call.audio_is_playing(9)"], "1")

    def test_the_mute_hold_and_the_secondary_track_muting_the_primary(self):
        primary, secondary = "400001", "400002"
        gain = "call.audio_sound_get_gain(%s)" % primary
        # A hold of 3 with a mute at once: silent for 3 End Steps, then an unmute over a second.
        items = ["@1:%d:audio_bgm_play(-1,9)" % AUDIO, "@1:%d.MuteHold=3" % AUDIO, "@1:%d:audio_bgm_mute(-1,0)" % AUDIO]
        items += each(range(2, 7), gain, "%d.MuteHold" % AUDIO, "%d.PrimaryTrack" % AUDIO)
        values, out, _ = self.music(items, 6)
        self.assertIn(primary, values[2]["%d.PrimaryTrack" % AUDIO], out[-2000:])
        self.assertEqual([values[f]["%d.MuteHold" % AUDIO] for f in range(2, 7)], ["2", "1", "-1", "-1", "-1"])
        gains = [float(values[f][gain]) for f in range(2, 7)]
        for got, want in zip(gains, [0, 0, 0, 1 / 60, 2 / 60]):
            self.assertAlmostEqual(got, want, places=4)
        # The secondary track audible: its End Step section posts a primary mute, carried out at once
        # in the next step; muting the secondary fades the primary back in over a second.
        items = ["@1:%d:audio_bgm_play(-1,9)" % AUDIO, "@1:%d:audio_bgm_play(-2,8)" % AUDIO,
                 "@3:%d:audio_bgm_mute(-2,0)" % AUDIO] + each(range(2, 7), gain)
        values, out, _ = self.music(items, 6)
        gains = [float(values[f][gain]) for f in range(2, 7)]
        for got, want in zip(gains, [1, 0, 0, 1 / 60, 2 / 60]):
            self.assertAlmostEqual(got, want, places=4)

    def test_a_track_whose_voice_has_ended_no_longer_reads_as_playing(self):
        # The secondary track alone is never processed: its record keeps the voice after the music,
        # started near its end, has ended.
        items = ["@1:%d:audio_bgm_play(-2,9)" % AUDIO, "@2:%d:audio_bgm_is_playing(-2)" % AUDIO,
                 "@2:call.audio_sound_set_track_position(400001,%s)" % (STAGE_MUSIC_LENGTH - 0.1),
                 "@40:%d:audio_bgm_is_playing(-2)" % AUDIO, "@40:%d.SecondaryTrack" % AUDIO]
        values, out, _ = self.music(items, 40)
        voice = values[40]["%d.SecondaryTrack" % AUDIO].strip("[ ]").replace(" ", "").split(",")[1]
        self.assertEqual(values[2]["%d:audio_bgm_is_playing(-2)" % AUDIO], voice)
        self.assertEqual(values[40]["%d:audio_bgm_is_playing(-2)" % AUDIO], "0")


if __name__ == "__main__":
    unittest.main()
