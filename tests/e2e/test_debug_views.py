"""The developer views of the real game in its stage room, run by the probe runner: the player's
debug mode (B only under DevMode, flight with a growing speed, leaving with gravity back, placing
object 27, drawn standing), the HUD controller's debug screen text and panel, its frame-rate line,
and its collision boxes drawn over the room."""
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import flat_stage, game_manifest  # noqa: E402
from test_game_picture import SCALE, run as run_picture  # noqa: E402
from test_input_controller import press, release  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# RAMP and MIRRORED are the two invisible objects without code (the obstacle and i_cant_be_here),
# so nothing but the test moves or draws them.
PLAYER, INPUT, HUD, CAMERA, STAGE, PLACEABLE, SOLID, RAMP, MIRRORED = 35, 4, 25, 7, 32, 27, 2, 19, 20
B_KEY, RIGHT_KEY, C_KEY = 88, 39, 67
# The stage fades in over its first 22 frames; the mode and the views are tried after that.
T = 30
TITLE = "         TELVARIN  FRAMEWORK\\n            DEBUG SCREEN\\n"


def full_manifest():
    """The whole game as it ships (every controller, the HUD and the player with all its events) on
    a flat stage of 1024 x 512 (whose view the tests place their objects in), with its visible
    collision tiles hidden (they still hold the floor): the default font's white glyphs would not
    show over them."""
    m = flat_stage(game_manifest())
    for layer in m["rooms"][1]["layers"]:
        if layer["name"] == "colLayerA":
            layer["visible"] = False
    return m


def run(test, items, frames, shots=()):
    """Runs the items with their frame numbers counted from frame T; returns the values by those
    numbers."""
    def later(item):
        marked = re.match(r"@(\d+)(\+?):(.*)", item)
        return "@%d%s:%s" % (int(marked.group(1)) + T, marked.group(2), marked.group(3)) if marked else item

    values, out, shots = run_picture(test, [later(i) for i in items], frames + T, manifest=full_manifest(),
                                     shots=shots)
    return {f - T: v for f, v in values.items()}, out, shots


def each(frames, *reads):
    return ["@%d:%s" % (f, r) for f in frames for r in reads]


def game_pixel(picture, x, y):
    return picture[2][y * SCALE + 1][x * SCALE + 1]


class DebugModeTest(unittest.TestCase):
    def test_b_switches_the_mode_only_under_dev_mode(self):
        reads = ["%d.DebugMode" % PLAYER, "%d.PosX" % PLAYER, "%d.DebugSpeed" % PLAYER, "%d.Grv" % PLAYER,
                 "%d.AllowCollision" % PLAYER, "%d.sprite_index" % PLAYER, "%d.x" % PLAYER]
        # Frames 2-3: B without DevMode; frame 5 B with it; frames 6-8 right held; frame 9 B again.
        items = (["@1:global.DevMode=false"] + press(1, B_KEY) + release(2, B_KEY)
                 + ["@3:global.DevMode=true", "@4:%d.Death=true" % PLAYER] + press(4, B_KEY) + release(5, B_KEY)
                 + ["@5:%d.PosX=100.5" % PLAYER] + press(5, RIGHT_KEY) + press(8, B_KEY)
                 + each(range(2, 10), *reads) + each([5], "%d.Death" % PLAYER, "%d.AirTimer" % PLAYER))
        values, _, _ = run(self, items, 9)
        self.assertEqual([values[f]["%d.DebugMode" % PLAYER] for f in range(2, 10)],
                         ["0", "0", "0", "1", "1", "1", "1", "0"])
        # Entering clears the death flag and fills the air.
        self.assertEqual([values[5]["%d.Death" % PLAYER], values[5]["%d.AirTimer" % PLAYER]], ["0", "2100"])
        self.assertEqual(values[5]["%d.AllowCollision" % PLAYER], "0")
        # Right held from frame 6: 3/64 px more speed each step, no collision in the way.
        speeds = [float(values[f]["%d.DebugSpeed" % PLAYER]) for f in (6, 7, 8)]
        self.assertEqual(speeds, [0.046875, 0.09375, 0.140625])
        self.assertEqual([float(values[f]["%d.PosX" % PLAYER]) for f in (6, 7, 8)],
                         [100.546875, 100.640625, 100.78125])
        # Drawn standing at whole pixels while the mode is on.
        self.assertEqual(values[7]["%d.sprite_index" % PLAYER].split()[-1], "0")
        self.assertEqual(values[7]["%d.x" % PLAYER], "100")
        # Leaving: collision and gravity back, and the held direction moves it once more.
        self.assertEqual([values[9]["%d.AllowCollision" % PLAYER], values[9]["%d.Grv" % PLAYER]], ["1", "0.21875"])
        self.assertEqual(float(values[9]["%d.DebugSpeed" % PLAYER]), 0.1875)

    def test_b_does_nothing_while_paused_or_for_a_drowned_player_below_the_view(self):
        mode = "%d.DebugMode" % PLAYER
        items = (["@1:global.DevMode=true", "@1:%d.IsPaused=true" % STAGE] + press(1, B_KEY) + release(2, B_KEY)
                 + ["@2:%d.IsPaused=false" % STAGE, "@3:%d.Drown=true" % PLAYER, "@3:%d.PosY=900" % PLAYER]
                 + press(3, B_KEY) + release(4, B_KEY) + each([2, 4], mode))
        values, _, _ = run(self, items, 4)
        self.assertEqual([values[2][mode], values[4][mode]], ["0", "0"])
        # Drowned but still in view: B enters, and clears the drowning.
        items = (["@1:global.DevMode=true", "@3:%d.Drown=true" % PLAYER] + press(3, B_KEY) + release(4, B_KEY)
                 + each([4], mode, "%d.Drown" % PLAYER))
        values, _, _ = run(self, items, 4)
        self.assertEqual([values[4][mode], values[4]["%d.Drown" % PLAYER]], ["1", "0"])

    def test_c_places_the_listed_object_facing_as_the_player(self):
        exists = "call.instance_exists(%d)" % PLACEABLE
        items = (["@1:global.DevMode=true", "@1:%d:PlayerDebugModeSetup()" % PLAYER, "typeof:%d.DebugList" % PLAYER]
                 + press(1, B_KEY) + release(2, B_KEY) + ["@2:%d.image_xscale=-1" % PLAYER, "@2:%s" % exists]
                 + press(2, C_KEY) + release(3, C_KEY)
                 + each([3], exists, "%d.x" % PLACEABLE, "%d.image_xscale" % PLACEABLE, "%d.Obj_UnloadType" % PLACEABLE,
                        "%d.x" % PLAYER, "%d.DebugItem" % PLAYER))
        values, _, _ = run(self, items, 3)
        self.assertEqual(values[1]["typeof:%d.DebugList" % PLAYER], "array")
        self.assertEqual([values[2][exists], values[3][exists]], ["0", "1"])
        self.assertEqual(values[3]["%d.x" % PLACEABLE], values[3]["%d.x" % PLAYER])
        self.assertEqual([values[3]["%d.image_xscale" % PLACEABLE], values[3]["%d.Obj_UnloadType" % PLACEABLE],
                          values[3]["%d.DebugItem" % PLAYER]], ["-1", "3", "0"])


class DebugScreenTest(unittest.TestCase):
    def test_the_text_lists_the_state_of_the_player_camera_music_and_stage(self):
        items = ["@10:%d.PosX=100.25" % PLAYER, "@10:%d.image_index=2.5" % PLAYER, "@10:%d.PrimaryTrack[0]=3" % 1,
                 "@10:debugscreen", "@10:%d.Grounded" % PLAYER]
        values, _, _ = run(self, items, 10)
        text = values[10]["debugscreen"]
        self.assertTrue(text.startswith(TITLE), text[:200])
        self.assertIn("\\n\\n\\n          * objPlayer MOTION *\\n\\n   POS X: 100 REAL: 100.25\\n   POS Y: ", text)
        self.assertIn("\\n   GROUNDED: %s\\n" % values[10]["%d.Grounded" % PLAYER], text)
        self.assertIn("\\n   CURRENT FRAME: 3.50\\n", text)
        self.assertIn("\\n   SPRITE: SPR_PLAYER_", text)
        self.assertIn("\\n   PRIMARY TRACK: SND_STAGE\\n   PRIMARY EVENT: STOP\\n", text)
        self.assertIn("\\n   SECONDARY TRACK: NOT PLAYING\\n   SECONDARY EVENT: IDLE\\n", text)
        self.assertIn("\\n\\tMUTE HOLD: ", text)
        self.assertIn("\\n   R BOUND: 1024 TARGET: 1024\\n   OBJECTS LOADED: ", text)
        self.assertEqual(text.count("\\n\\n         * objPlayer FLAGS *\\n\\n"), 1)

    def test_the_panel_darkens_the_right_edge_and_the_frame_rate_line_draws(self):
        items = ["@3:screen:plain.png", "@3:%d.DebugVariables=true" % HUD, "@4:screen:panel.png",
                 "@4:%d.DebugVariables=false" % HUD, "@4:%d.DebugFPS=true" % HUD, "@5:screen:fps.png"]
        _, _, shots = run(self, items, 5, shots=["plain.png", "panel.png", "fps.png"])
        plain, panel, fps = shots["plain.png"], shots["panel.png"], shots["fps.png"]

        def brightness(picture, x0, y0, x1, y1):
            total = 0
            for y in range(y0, y1):
                for x in range(x0, x1):
                    r, g, b, _ = game_pixel(picture, x, y)
                    total += r + g + b
            return total / ((x1 - x0) * (y1 - y0))

        # Inside the panel (230..316 x 4..220), below its text, the picture is 35% as bright; left of
        # it nothing changes.
        inside_plain, inside_panel = brightness(plain, 232, 185, 315, 219), brightness(panel, 232, 185, 315, 219)
        self.assertGreater(inside_plain, 0)
        self.assertAlmostEqual(inside_panel / inside_plain, 0.35, delta=0.05)
        self.assertEqual(brightness(plain, 20, 20, 220, 200), brightness(panel, 20, 20, 220, 200))
        # The frame-rate line at (8, 220) at half scale: white pixels, only in its band.
        changed = {(x, y) for y in range(224) for x in range(320) if game_pixel(plain, x, y) != game_pixel(fps, x, y)}
        self.assertTrue(changed)
        self.assertTrue(all(x >= 8 and 219 <= y < 224 for x, y in changed), sorted(changed)[:10])
        self.assertTrue(all(game_pixel(fps, x, y)[:3] == (255, 255, 255) for x, y in changed))


class DebugBoxesTest(unittest.TestCase):
    def test_the_four_views_draw_their_boxes_and_crosses(self):
        # A solid block (object 2) given a 16 x 16 half box and no height map at (120, 400), in the
        # view: its yellow rectangle at half alpha; its trigger box in aqua; its hit box in magenta;
        # the player's cross at its position.
        block = ["@2:call.instance_create_depth(120,400,0,%d)" % SOLID, "@2:%d:instance_initialise()" % SOLID,
                 "@2:%d:object_set_solidbox(16,16)" % SOLID, "@2:%d.Obj_SolidMap=0" % SOLID,
                 "@2:%d:object_set_triggerbox(-40,-20,-30,-10)" % SOLID,
                 "@2:%d:object_set_hitbox(8,8)" % SOLID]
        # A second solid (RAMP) at (200, 380) with a 32-entry height map rising from 0 to 31, and
        # a third (MIRRORED) at (260, 380) with the same map mirrored.
        for obj, x in ((RAMP, 200), (MIRRORED, 260)):
            block += ["@2:call.instance_create_depth(%d,380,0,%d)" % (x, obj), "@2:%d:instance_initialise()" % obj,
                      "@2:%d:object_set_solidbox(16,16)" % obj]
            block += ["@2:%d.Obj_SolidMap[%d]=%d" % (obj, i, i) for i in range(32)]
        block.append("@2:%d.image_xscale=-1" % MIRRORED)
        views = ["DebugSolids", "DebugTriggers", "DebugHitboxes", "DebugPositions"]
        items = block + ["@3:screen:none.png"]
        items += ["@3:%d.DebugSolids=true" % HUD, "@4:screen:solids.png", "@4:%d.DebugSolids=false" % HUD]
        items += ["@4:%d.DebugTriggers=true" % HUD, "@5:screen:triggers.png", "@5:%d.DebugTriggers=false" % HUD]
        items += ["@5:%d.DebugHitboxes=true" % HUD, "@6:screen:hitboxes.png", "@6:%d.DebugHitboxes=false" % HUD]
        items += ["@6:%d.DebugPositions=true" % HUD, "@7:screen:positions.png", "@7:%d.PosX" % PLAYER,
                  "@7:%d.PosY" % PLAYER, "@7:%d.ViewX" % CAMERA, "@7:%d.ViewY" % CAMERA]
        values, _, shots = run(self, items, 7, shots=["none.png", "solids.png", "triggers.png", "hitboxes.png",
                                                      "positions.png"])
        self.assertEqual(len(views), 4)
        none = shots["none.png"]

        def blend(base, colour):
            return tuple(round(b * 0.5 + c * 0.5) for b, c in zip(base[:3], colour))

        def near(actual, expected):
            return all(abs(a - e) <= 2 for a, e in zip(actual[:3], expected))

        view_x = float(values[7]["%d.ViewX" % CAMERA])
        view_y = float(values[7]["%d.ViewY" % CAMERA])

        def at(picture, x, y):
            return game_pixel(picture, int(x - view_x), int(y - view_y))

        yellow, aqua, magenta = (255, 255, 0), (0, 255, 255), (255, 0, 255)
        solids, triggers, hitboxes = shots["solids.png"], shots["triggers.png"], shots["hitboxes.png"]
        inside, outside = (104, 384), (103, 384)
        self.assertTrue(near(at(solids, *inside), blend(at(none, *inside), yellow)), at(solids, *inside))
        self.assertEqual(at(solids, *outside), at(none, *outside))
        # Left -40, right -20, top -30, bottom -10: x 80..99, y 370..389.
        # The height map: one column a map entry; column i with height h runs from y + 47 - h up to
        # y + 15 - h (a margin of a pixel left for the line's ends); the mirrored one reads the map
        # from its end.
        for i in range(32):
            for base, h in ((200, i), (260, 31 - i)):
                cx = base - 16 + i
                for y in (380 + 46 - h, 380 + 31 - h, 380 + 16 - h):
                    self.assertTrue(near(at(solids, cx, y), blend(at(none, cx, y), yellow)), (base, i, y))
                for y in (380 + 49 - h, 380 + 13 - h):
                    self.assertEqual(at(solids, cx, y), at(none, cx, y), (base, i, y))
        t_in, t_out = (99, 389), (100, 389)
        self.assertTrue(near(at(triggers, *t_in), blend(at(none, *t_in), aqua)), at(triggers, *t_in))
        self.assertEqual(at(triggers, *t_out), at(none, *t_out))
        h_in, h_out = (127, 407), (128, 407)
        self.assertTrue(near(at(hitboxes, *h_in), blend(at(none, *h_in), magenta)), at(hitboxes, *h_in))
        self.assertEqual(at(hitboxes, *h_out), at(none, *h_out))
        # The cross: a black centre on the player's position (within the rasteriser's rounding of a
        # point, a pixel), white above, below and to both sides.
        px, py = int(float(values[7]["%d.PosX" % PLAYER])), int(float(values[7]["%d.PosY" % PLAYER]))
        positions = shots["positions.png"]
        centres = [(x, y) for y in range(py - 1, py + 2) for x in range(px - 1, px + 2)
                   if at(positions, x, y)[:3] == (0, 0, 0) and at(none, x, y)[:3] != (0, 0, 0)]
        self.assertEqual(len(centres), 1, centres)
        cx, cy = centres[0]
        for dx, dy in [(1, 0), (-1, 0), (0, 1), (0, -1)]:
            self.assertEqual(at(positions, cx + dx, cy + dy)[:3], (255, 255, 255))

if __name__ == "__main__":
    unittest.main()
