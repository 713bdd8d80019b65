"""The shipped game played through from a recorded input, offscreen: the recording that
playthrough_route.py made by steering the game by its state (data/playthrough) is played back with
-playback by the game's runner with nothing pressed. The route runs from the start-up room through
the stage room and its exit into the room behind it, outlasts the pursuing enemy there in the
shelter its routes cannot enter, and watches the last room's scene up to the game-over banner.
The pictures of the playback at the route's five fixed points are compared pixel by pixel with
reference pictures the test makes from the same content: a run of the same game whose keys are
pressed at the route's frames by the probe. The playback passes the same rooms at those points and
ends cleanly. Nothing in the game ends it after the banner (the banner stays up), so the probe ends
the run with game_end(0) at the route's last frame.

The route is some 12,000 frames (the chase's 3,600 steps and the scene's 5,280-step wait are most
of it); the reference run and the playback run side by side.

Tolerance: a pixel differs when one of its channels differs by more than 8; at most 0.5% of the
pixels of a picture may differ."""
import gzip
import json
import os
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_content_game, temp_dir  # noqa: E402
from playthrough_route import probe_items, run_probe  # noqa: E402
from test_surfaces import read_png  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
DATA = os.path.join(os.path.dirname(os.path.realpath(__file__)), "data", "playthrough")
CHANNEL_TOLERANCE = 8
PIXEL_SHARE = 0.005
# The room each picture point lies in.
ROOMS = {"stage_running": "ref room 1", "exit_room_start": "ref room 3", "chase": "ref room 3",
         "scene_start": "ref room 2", "banner": "ref room 2"}
HUD = 25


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


class PlaythroughTest(unittest.TestCase):
    def test_the_recorded_route_plays_back_through_every_room_to_the_banner(self):
        with open(os.path.join(DATA, "route.json")) as f:
            route = json.load(f)
        with open(os.path.join(ROOT, "game", "manifest.json")) as f:
            manifest = json.load(f)
        points = route["points"]
        with temp_dir() as d:
            game = build_content_game(d, manifest, collision_files=True)
            recording = os.path.join(d, "playthrough.rec")
            with gzip.open(os.path.join(DATA, "playthrough.rec.gz"), "rb") as f, open(recording, "wb") as out:
                out.write(f.read())

            def pictures(prefix):
                items = []
                for name, frame in points.items():
                    items += ["@%d:screen:%s_%s.png" % (frame, prefix, name), "@%d:room" % frame]
                return items

            banner = ["@%d:%d.GameOverShow" % (points["banner"], HUD)]
            with ThreadPoolExecutor(2) as pool:
                reference = pool.submit(run_probe, game, d, probe_items(route["presses"]) + pictures("reference"),
                                        route["frames"])
                played = pool.submit(run_probe, game, d, pictures("played") + banner, route["frames"],
                                     ["-playback", recording])
                (reference, _), (played, out) = reference.result(), played.result()
            self.assertEqual(played[points["banner"]]["%d.GameOverShow" % HUD], "1")
            for name, frame in sorted(points.items(), key=lambda p: p[1]):
                with self.subTest(point=name, frame=frame):
                    self.assertEqual(reference[frame]["room"], ROOMS[name])
                    self.assertEqual(played[frame]["room"], ROOMS[name])
                    want = read_png(os.path.join(d, "data", "Platformer", "reference_%s.png" % name))
                    got = read_png(os.path.join(d, "data", "Platformer", "played_%s.png" % name))
                    self.assertLessEqual(differing(want, got), PIXEL_SHARE)
                    # A picture of the room, not of a blank screen.
                    self.assertGreater(len(colours(want)), 3)
        self.assertIn("###game_end###0", out)


if __name__ == "__main__":
    unittest.main()
