"""The shipped game played through from a recorded input, offscreen: the recording that
playthrough_route.py made by steering the game by its state (data/playthrough) is played back with
-playback by the game's runner with nothing pressed. The route crosses the stage room (over a hill
of 22.5-degree slopes, against a stone step, up a 45-degree hill and rolling down its far side,
into a stone ceiling, off a spring over a wall, onto a sinking platform, into a spike that knocks
the player back, down into a pool where it stays until the drowning countdown shows, and out
again) to its exit, outlasts the pursuing enemy in the room behind it in the shelter its routes
cannot enter, and watches the last room's scene up to the game-over banner.

The pictures of the playback at the route's fixed points are compared pixel by pixel with
reference pictures the test makes from the same content: a run of the same game whose keys are
pressed at the route's frames by the probe. At the checked points the playback's picture is
checked against the content's own sprites where the game says they are drawn: the player's roll
frames on the ten steps it rolls down the slope from the roll point (every frame of the roll and
of the fast roll), its hurt frame after the spike's hit, the splash on the water line on the way
in and on the way out, and the countdown's bubbles with their digits 5, 4 and 3. Six of the playback's pictures (the stage's start,
the roll, the spring, the countdown, the chase and the banner) are written to the test's output
folder. Nothing in the game ends it after the banner (the banner stays up), so the probe ends the
run with game_end(0) at the route's last frame.

The reference run and the playback run side by side.

Tolerance: a pixel differs when one of its channels differs by more than 8; at most 0.5% of the
pixels of a picture may differ from the reference, and 95% of a sprite's pixels must be drawn as
the content drew them."""
import gzip
import json
import os
import shutil
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_content_game, game_content, game_manifest, temp_dir  # noqa: E402
from playthrough_route import probe_items, run_probe  # noqa: E402
from test_surfaces import read_png  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.realpath(__file__)), "data", "playthrough")
CHANNEL_TOLERANCE = 8
PIXEL_SHARE = 0.005
SPRITE_SHARE = 0.95
SCALE = 3
# The room each picture point lies in.
ROOMS = {"stage_start": "ref room 1", "roll": "ref room 1", "spring": "ref room 1", "hurt": "ref room 1",
         "splash": "ref room 1", "countdown_5": "ref room 1", "countdown": "ref room 1",
         "countdown_3": "ref room 1", "exit_splash": "ref room 1", "exit_room_start": "ref room 3",
         "chase": "ref room 3", "scene_start": "ref room 2", "banner": "ref room 2"}
SHOTS = ["stage_start", "roll", "spring", "countdown", "chase", "banner"]
PLAYER, CAMERA, STAGE, HUD, SPLASH, BUBBLE = 35, 7, 32, 25, 10, 18
INSTANCE = ["x", "y", "sprite_index", "image_index", "image_xscale", "image_alpha"]
# What each checked point reads: the player's state, and the instance whose drawing is checked.
CHECKS = {"roll": (PLAYER, ["Spinning", "Grounded", "Angle"]), "hurt": (PLAYER, ["Hurt"]),
          "splash": (SPLASH, []), "exit_splash": (SPLASH, []), "countdown_5": (BUBBLE, []),
          "countdown": (BUBBLE, []), "countdown_3": (BUBBLE, [])}
# The digit each countdown point's bubble shows.
DIGITS = {"countdown_5": 5, "countdown": 4, "countdown_3": 3}
# The roll is checked on the roll point and the steps after it; the player's roll sprites.
ROLL_STEPS, ROLLS = 10, (9, 13)


def checked(points):
    """(name, frame, picture) of each drawn-sprite check: a checked point with its picture, and for
    the roll also the steps after it, each with a picture of its own."""
    out = []
    for name in CHECKS:
        out.append((name, points[name], "played_%s.png" % name))
        if name == "roll":
            out += [(name, points[name] + k, "played_roll_%d.png" % k) for k in range(1, ROLL_STEPS)]
    return out


def differing(a, b):
    """The share of pixels of two pictures of one size that differ beyond the channel tolerance."""
    (wa, ha, rows_a), (wb, hb, rows_b) = a, b
    assert (wa, ha) == (wb, hb), ((wa, ha), (wb, hb))
    bad = 0
    for row_a, row_b in zip(rows_a, rows_b):
        for pa, pb in zip(row_a, row_b):
            if any(abs(x - y) > CHANNEL_TOLERANCE for x, y in zip(pa, pb)):
                bad += 1
    return bad / float(wa * ha)


def colours(picture):
    return {pixel for row in picture[2] for pixel in row}


def sprite_drawn(picture, frame, origin, values, obj, view, water_row):
    """The share of the frame's pixels that the picture shows where the instance's draw puts them:
    at (x, y) less the origin, mirrored when its horizontal scale is -1, each colour as the palette
    shader shows it (the stage palette above the water line, the water palette from it down)."""
    content = game_content()
    stage, water = content.PALETTES["palette_stage.png"][0], content.PALETTES["palette_water.png"][0]
    entries = set(content.PALETTE_ORDER)
    x, y = (int(float(values["%d.%s" % (obj, k)])) for k in ("x", "y"))
    mirrored = float(values["%d.image_xscale" % obj]) < 0
    width, height, rows = picture
    drawn = total = 0
    for sy in range(frame.h):
        for sx in range(frame.w):
            colour = frame.px[sy][sx]
            if colour is None:
                continue
            px = x + (origin[0] - sx - 1 if mirrored else sx - origin[0]) - view[0]
            py = y + sy - origin[1] - view[1]
            if not (0 <= px < width // SCALE and 0 <= py < height // SCALE):
                continue
            if colour in entries:
                colour = water(colour) if y + sy - origin[1] >= water_row else stage(colour)
            shown = rows[py * SCALE + 1][px * SCALE + 1]
            total += 1
            if all(abs(a - b) <= CHANNEL_TOLERANCE for a, b in zip(colour, shown)):
                drawn += 1
    return drawn / float(total) if total else 0.0


def splash_under_water(picture, values, view, water_row):
    """The pixels of the splash's colours in the eight rows under the water line, across the
    splash's width: the splash stands on the line, so there are none."""
    content = game_content()
    x = int(float(values["%d.x" % SPLASH])) - view[0]
    width, height, rows = picture
    found = 0
    for py in range(water_row - view[1] + 1, water_row - view[1] + 9):
        for px in range(max(x - 16, 0), min(x + 16, width // SCALE)):
            shown = rows[py * SCALE + 1][px * SCALE + 1]
            if any(all(abs(a - b) <= CHANNEL_TOLERANCE for a, b in zip(colour, shown))
                   for colour in (content.SPLASH, content.SPLASH_LIGHT)):
                found += 1
    return found


class PlaythroughTest(unittest.TestCase):
    def test_the_recorded_route_plays_back_through_every_room_to_the_banner(self):
        with open(os.path.join(DATA, "route.json")) as f:
            route = json.load(f)
        points = route["points"]
        with temp_dir() as d:
            game = build_content_game(d, game_manifest(), collision_files=True)
            recording = os.path.join(d, "playthrough.rec")
            with gzip.open(os.path.join(DATA, "playthrough.rec.gz"), "rb") as f, open(recording, "wb") as out:
                out.write(f.read())

            def pictures(prefix):
                items = []
                for name, frame in points.items():
                    items += ["@%d:screen:%s_%s.png" % (frame, prefix, name), "@%d:room" % frame]
                return items

            reads = ["@%d:%d.GameOverShow" % (points["banner"], HUD)]
            for name, frame, picture in checked(points):
                obj, state = CHECKS[name]
                if picture != "played_%s.png" % name:
                    reads.append("@%d:screen:%s" % (frame, picture))
                reads += ["@%d:%d.%s" % (frame, obj, k) for k in INSTANCE + state]
                reads += ["@%d:%d.ViewX" % (frame, CAMERA), "@%d:%d.ViewY" % (frame, CAMERA),
                          "@%d:%d.WaterLevel" % (frame, STAGE)]
            with ThreadPoolExecutor(2) as pool:
                reference = pool.submit(run_probe, game, d, probe_items(route["presses"]) + pictures("reference"),
                                        route["frames"])
                played = pool.submit(run_probe, game, d, pictures("played") + reads, route["frames"],
                                     ["-playback", recording])
                (reference, _), (played, out) = reference.result(), played.result()
            shots = os.path.join(d, "data", "Platformer")
            self.assertEqual(played[points["banner"]]["%d.GameOverShow" % HUD], "1")
            for name, frame in sorted(points.items(), key=lambda p: p[1]):
                with self.subTest(point=name, frame=frame):
                    self.assertEqual(reference[frame]["room"], ROOMS[name])
                    self.assertEqual(played[frame]["room"], ROOMS[name])
                    want = read_png(os.path.join(shots, "reference_%s.png" % name))
                    got = read_png(os.path.join(shots, "played_%s.png" % name))
                    self.assertLessEqual(differing(want, got), PIXEL_SHARE)
                    # A picture of the room, not of a blank screen.
                    self.assertGreater(len(colours(want)), 3)
            self.check_sprites(points, played, shots)
            folder = os.environ.get("E2E_OUTPUT_DIR")
            if folder:
                os.makedirs(folder, exist_ok=True)
                for name in SHOTS:
                    shutil.copy(os.path.join(shots, "played_%s.png" % name), os.path.join(folder, "%s.png" % name))
        self.assertIn("###game_end###0", out)

    def check_sprites(self, points, played, shots):
        """The player's roll and hurt frames, the splashes and the countdown's bubbles, drawn as the
        content drew them at the places the game puts them."""
        frames, _ = game_content().sprite_frames()
        origins = {index: origin for index, (_, origin) in game_content().SPRITES.items()}
        rolled = set()
        for name, frame, picture_name in checked(points):
            obj = CHECKS[name][0]
            values = played[frame]
            sprite = int(values["%d.sprite_index" % obj].split()[-1])
            image = int(float(values["%d.image_index" % obj]))
            with self.subTest(check=name, frame=frame, sprite=sprite, image=image):
                if name == "roll":
                    self.assertEqual([values["35.Spinning"], values["35.Grounded"]], ["1", "1"])
                    self.assertIn(sprite, ROLLS)
                    # On the slope down: the ground's angle is the 45-degree slope's.
                    self.assertEqual(values["35.Angle"], "315")
                    rolled.add((sprite, image))
                elif name == "hurt":
                    self.assertEqual((values["35.Hurt"], sprite), ("1", 41))
                elif name in ("splash", "exit_splash"):
                    self.assertEqual(sprite, 27)
                    self.assertEqual(values["%d.y" % SPLASH], values["%d.WaterLevel" % STAGE])
                else:
                    # The countdown's bubble with its digit (put up at 300, 240 and 180 steps of air
                    # left), in its first frames, when it is seen.
                    self.assertEqual(game_content().COUNTDOWN_DIGITS.get(sprite), DIGITS[name])
                    self.assertEqual(values["%d.image_alpha" % obj], "1")
                view = (int(float(values["%d.ViewX" % CAMERA])), int(float(values["%d.ViewY" % CAMERA])))
                picture = read_png(os.path.join(shots, picture_name))
                water_row = int(float(values["%d.WaterLevel" % STAGE]))
                share = sprite_drawn(picture, frames[sprite][image], origins[sprite], values, obj, view, water_row)
                self.assertGreaterEqual(share, SPRITE_SHARE)
                if CHECKS[name][0] == SPLASH:
                    self.assertEqual(splash_under_water(picture, values, view, water_row), 0)
        # Every frame of the roll and of the fast roll was drawn while rolling down the slope.
        self.assertEqual(rolled, {(sprite, image) for sprite in ROLLS for image in range(len(frames[sprite]))})


if __name__ == "__main__":
    unittest.main()
