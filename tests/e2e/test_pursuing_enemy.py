"""The pursuing enemy in the real game's stage room, run by the probe runner: its entry (one pixel
down a step for 180 steps, then the chase music, the camera, the right boundary and the spawn
triggers gone), its first route within 10 steps of the chase over free cells of its grid around a
wall of obstacles, the speed and replanning by distance, the catch that restarts the room, an
unreachable player that leaves the route empty without spoiling its position, and outlasting the
3600 chase steps, which goes on to room 2."""
import json
import math
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_content_game, flat_stage, game_manifest, run_game_probe, temp_dir  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENEMY, OBSTACLE, SPAWN, PLAYER, CAMERA, STAGE, AUDIO = 31, 19, 21, 35, 7, 32, 1
CHASE_MUSIC = 8
CELL = 8


def enemy_manifest():
    """The game with an obstacle object that has the enemy's 48 x 48 picture, and a plain room 2
    for the chase to end in."""
    m = flat_stage(game_manifest())
    m["objects"][OBSTACLE]["sprite"] = 43
    while len(m["rooms"]) < 3:
        m["rooms"].append({"name": "rm_after_%d" % len(m["rooms"]), "width": 320, "height": 224, "speed": 60,
                           "instances": [], "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0,
                                                        "instances": []}]})
    return m


def run(test, items, frames, timeout=120):
    with temp_dir() as d:
        game = build_content_game(d, enemy_manifest(), collision_files=True)
        code, out, err, values = run_game_probe(["-game", game], items, frames, cwd=d, timeout=timeout)
    test.assertEqual(code, 0, out[-3000:] + err[-3000:])
    return values


def create(frame, obj, x, y):
    return ["@%d:call.instance_create_depth(%d,%d,0,%d)" % (frame, x, y, obj)]


def each(frames, *reads):
    return ["@%d:%s" % (f, r) for f in frames for r in reads]


def number_in(text):
    return int(re.findall(r"-?\d+", text)[-1])


# The player stands at x 160 on the stage's floor (y 448). The enemy made on frame 1 takes its first
# step on frame 2, so after frame 1 + k it has taken k steps.
START = 1
CHASE = START + 180


class EnemyTest(unittest.TestCase):
    def test_entry_then_the_chase_opens_and_plans_a_route_around_the_wall(self):
        ey = "%d.y" % ENEMY
        # A wall of overlapping obstacles from y 200 down past the room's bottom, between the enemy
        # and the player: the only way round is over its top.
        wall = [item for y in range(224, 540, 32) for item in create(START, OBSTACLE, 400, y)]
        # The right boundary moved in to 600: the stage eases it back out to its target (the room's
        # width, 1024) by 2 px a frame, so it is still short of the width when the chase opens it.
        items = (["@1:%d.Enabled=false" % CAMERA, "@1:%d.RightBoundary=600" % STAGE] + create(START, SPAWN, 0, 0) + wall
                 + create(START, ENEMY, 600, 60)
                 + each(range(START, CHASE + 2), ey, "%d.state" % ENEMY, "%d.stateTimer" % ENEMY)
                 + each([CHASE - 1, CHASE], "%d.Enabled" % CAMERA, "call.instance_exists(%d)" % SPAWN,
                        "call.audio_is_playing(%d)" % CHASE_MUSIC, "%d.RightBoundary" % STAGE,
                        "%d.sprite_index" % ENEMY)
                 + each([CHASE + 1], "%d.sprite_index" % ENEMY)
                 + each(range(CHASE, CHASE + 12), "%d.path_speed" % ENEMY, "%d.grid" % ENEMY)
                 + each(range(CHASE, CHASE + 45), "%d.path" % ENEMY))
        # The route as planned, before the next planning: the first planning deletes the path of the
        # enemy's Create (0) and plans on a new one (1).
        seen = CHASE + 11
        items += each([seen], "%d.x" % ENEMY, "%d.y" % ENEMY, "%d.x" % PLAYER, "%d.y" % PLAYER)
        items += each([seen], "call.path_get_number(0)", "call.path_get_number(1)")
        items += each([seen], *["call.path_get_point_%s(1,%d)" % (axis, i) for i in range(160) for axis in "xy"])
        v = run(self, items, CHASE + 44)
        path_points = [(float(v[seen]["call.path_get_point_x(1,%d)" % i]), float(v[seen]["call.path_get_point_y(1,%d)" % i]))
                       for i in range(160)]
        # The same run again, reading the grid's cells under the route and down the wall's column.
        cells = sorted({(int(x // CELL), int(y // CELL)) for x, y in path_points} | {(50, cy) for cy in range(64)})
        again = run(self, items + each([seen], *["call.mp_grid_get_cell(0,%d,%d)" % c for c in cells]), seen)
        # One pixel down a step for 180 steps; the chase starts on the 180th.
        self.assertEqual([v[START + k][ey] for k in (0, 1, 2, 179, 180)], ["60", "61", "62", "239", "240"])
        self.assertEqual([v[START + k]["%d.stateTimer" % ENEMY] for k in (1, 179, 180)], ["1", "179", "180"])
        self.assertEqual([v[f]["%d.state" % ENEMY] for f in (CHASE - 1, CHASE)], ["0", "1"])
        before, after = v[CHASE - 1], v[CHASE]
        self.assertEqual([before["%d.Enabled" % CAMERA], after["%d.Enabled" % CAMERA]], ["0", "1"])
        self.assertEqual([before["call.instance_exists(%d)" % SPAWN], after["call.instance_exists(%d)" % SPAWN]],
                         ["1", "0"])
        self.assertEqual([before["call.audio_is_playing(%d)" % CHASE_MUSIC],
                          after["call.audio_is_playing(%d)" % CHASE_MUSIC]], ["0", "1"])
        self.assertLess(float(before["%d.RightBoundary" % STAGE]), 1000)
        self.assertEqual(after["%d.RightBoundary" % STAGE], "1024")
        # The chase animation is chosen from the next step on: the player is to the left.
        self.assertEqual(after["%d.sprite_index" % ENEMY], before["%d.sprite_index" % ENEMY])
        self.assertEqual(number_in(v[CHASE + 1]["%d.sprite_index" % ENEMY]), 54)
        # The first route within 10 steps: near (under 560 px), so 1.5 px a step.
        speeds = [float(v[f]["%d.path_speed" % ENEMY]) for f in range(CHASE, CHASE + 12)]
        self.assertEqual(speeds[0], 0)
        started = next(i for i, s in enumerate(speeds) if s != 0)
        self.assertLessEqual(started, 10)
        self.assertEqual(speeds[started], 1.5)
        # Near, the alarm plans again 30 steps later, on a new path.
        paths = [number_in(v[f]["%d.path" % ENEMY]) for f in range(CHASE, CHASE + 45)]
        self.assertEqual(paths.index(1), started)
        self.assertEqual(paths.index(2), started + 30)
        self.assertEqual(number_in(v[seen]["%d.grid" % ENEMY]), 0)
        path = number_in(v[seen]["%d.path" % ENEMY])
        self.assertEqual(path, 1)
        self.assertEqual(v[seen]["call.path_get_number(0)"], "-1")
        count = int(float(v[seen]["call.path_get_number(1)"]))
        self.assertGreater(count, 2)
        self.assertLessEqual(count, 160)
        points = path_points[:count]
        self.assertEqual([again[seen]["call.path_get_point_x(1,%d)" % i] for i in range(count)],
                         [v[seen]["call.path_get_point_x(1,%d)" % i] for i in range(count)])
        blocked = {c for c in cells if again[seen]["call.mp_grid_get_cell(0,%d,%d)" % c] != "0"}
        # The wall's column is blocked from its top (y 200, less the sprite's clear margin) down.
        self.assertIn((50, 40), blocked)
        self.assertIn((50, 63), blocked)
        self.assertNotIn((50, 20), blocked)
        for x, y in points:
            self.assertNotIn((int(x // CELL), int(y // CELL)), blocked, (x, y))
        # The route goes round the wall (over its top) and ends in the player's cell.
        self.assertLess(min(y for _, y in points), 200)
        px, py = float(v[seen]["%d.x" % PLAYER]), float(v[seen]["%d.y" % PLAYER])
        self.assertLessEqual(abs(points[-1][0] - px), CELL)
        self.assertLessEqual(abs(points[-1][1] - py), CELL)

    def test_far_away_it_rushes_and_replans_seldom(self):
        # 700 px and more from the player: 6.5 px a step, the next planning 90 steps later.
        speed = "%d.path_speed" % ENEMY
        items = (create(START, ENEMY, 980, 60) + each(range(CHASE, CHASE + 12), speed)
                 + each(range(CHASE, CHASE + 105), "%d.path" % ENEMY))
        v = run(self, items, CHASE + 104)
        speeds = [float(v[f][speed]) for f in range(CHASE, CHASE + 12)]
        started = next(i for i, s in enumerate(speeds) if s != 0)
        self.assertLessEqual(started, 10)
        self.assertEqual(speeds[started], 6.5)
        paths = [number_in(v[f]["%d.path" % ENEMY]) for f in range(CHASE, CHASE + 105)]
        self.assertEqual(paths.index(1), started)
        self.assertEqual(paths.index(2), started + 90)

    def test_touching_the_player_restarts_the_room_even_while_entering(self):
        exists = "call.instance_exists(%d)" % ENEMY
        items = create(START, ENEMY, 160, 430) + ["@1:%s" % exists, "@1:%d.state" % ENEMY, "@2+:%s" % exists]
        v = run(self, items, 3)
        self.assertEqual([v[1][exists], v[1]["%d.state" % ENEMY]], ["1", "0"])
        self.assertEqual(v[2][exists], "0")

    def test_an_unreachable_player_leaves_the_route_empty_then_outlasting_goes_to_room_2(self):
        # The player boxed in: an obstacle on it blocks its own cell, so no route reaches it.
        items = (create(START, OBSTACLE, 160, 440) + create(START, ENEMY, 700, 60)
                 + each(range(CHASE, CHASE + 200, 7), "%d.x" % ENEMY, "%d.y" % ENEMY, "%d.path" % ENEMY)
                 + each([CHASE + 20], "call.path_get_number(1)", "%d.path" % ENEMY)
                 # The enemy put 16 px right of the player (it stays: its route is empty), then 20 px left.
                 + ["@%d:%d.x=%d" % (CHASE + 300, ENEMY, 176), "@%d:%d.x=%d" % (CHASE + 310, ENEMY, 140),
                    "@%d:%d.x=%d" % (CHASE + 320, ENEMY, 700)]
                 + each([CHASE + 300, CHASE + 301, CHASE + 311], "%d.sprite_index" % ENEMY, "%d.facing" % ENEMY,
                        "%d.x" % PLAYER)
                 + each([CHASE + 3599], "room", "%d.dralmoTimer" % ENEMY) + ["@%d+:room" % (CHASE + 3600)])
        v = run(self, items, CHASE + 3601, timeout=600)
        for f in range(CHASE, CHASE + 200, 7):
            x, y = float(v[f]["%d.x" % ENEMY]), float(v[f]["%d.y" % ENEMY])
            self.assertFalse(math.isnan(x) or math.isnan(y), f)
            self.assertEqual((x, y), (700, 240), f)
        self.assertEqual(number_in(v[CHASE + 20]["%d.path" % ENEMY]), 1)
        # The player exactly 16 px to the left: the near pose, the facing kept (left); more than 16 px
        # to the right: the right pose, facing right.
        self.assertEqual(v[CHASE + 301]["%d.x" % PLAYER], "160")
        self.assertEqual([number_in(v[CHASE + 300]["%d.sprite_index" % ENEMY]), v[CHASE + 300]["%d.facing" % ENEMY]],
                         [54, "-1"])
        self.assertEqual([number_in(v[CHASE + 301]["%d.sprite_index" % ENEMY]), v[CHASE + 301]["%d.facing" % ENEMY]],
                         [50, "-1"])
        self.assertEqual([number_in(v[CHASE + 311]["%d.sprite_index" % ENEMY]), v[CHASE + 311]["%d.facing" % ENEMY]],
                         [43, "1"])
        self.assertEqual(v[CHASE + 20]["call.path_get_number(1)"], "0")
        self.assertEqual([number_in(v[CHASE + 3599]["room"]), v[CHASE + 3599]["%d.dralmoTimer" % ENEMY]], [1, "3599"])
        self.assertEqual(number_in(v[CHASE + 3600]["room"]), 2)


if __name__ == "__main__":
    unittest.main()
