"""The player's ground collision on plain terrain (the stage room cut down to a flat floor), called by the probe runner on a player of
the real game: the wall check before the move (speed shortened to end at the wall, Gsp stopped,
Pushing), the floor modes and the floor probe after it (snap onto the surface, the leave-the-ground
limit by speed, too deep to snap, standing on an object)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_player_physics as physics  # noqa: E402
from runnerharness import flat_stage  # noqa: E402
from test_player_physics import PLAYER, case, stage_manifest  # noqa: E402

# The flat stage's floor is full tiles from y 448 down; the tests add a wall of full tiles at
# x 320..335 from y 320 to the floor.
FLOOR_TOP, WALL_LEFT, WALL_RIGHT = 448, 320, 336


FULL, SLOPE45, SLOPE315, FLIP = 1, 17, 18, 1 << 29


def flat_manifest():
    """The stage game (stage_manifest) with its room cut down to the flat floor, the player still
    placed at (100, 200)."""
    m = flat_stage(stage_manifest())
    placed = next(i for i in m["rooms"][1]["instances"] if i["object"] == PLAYER)
    placed["x"], placed["y"] = 100, 200
    return m


def wall_manifest():
    """The flat stage with, on both collision layers: the wall; 45-degree slope tiles on the floor at
    x 144..191 and 315-degree ones at x 208..255; a level ceiling at x 640..735 and a ceiling of
    flipped 45-degree tiles (135) at x 784..831, both at y 160..175."""
    m = flat_manifest()
    for layer in m["rooms"][1]["layers"]:
        if "tilemap" in layer:
            tilemap = layer["tilemap"]

            def put(column, row, cell):
                tilemap["cells"][row * tilemap["width"] + column] = cell

            for row in range(20, 28):
                put(WALL_LEFT // 16, row, FULL)
            for column in range(9, 12):
                put(column, 27, SLOPE45)
            for column in range(13, 16):
                put(column, 27, SLOPE315)
            for column in range(40, 46):
                put(column, 10, FULL)
            for column in range(49, 52):
                put(column, 10, SLOPE45 | FLIP)
    return m


def on_floor(**setup):
    """Standing on level ground (Angle 360) at y 428, the feet at the floor's top row."""
    values = {"PosY": 428, "Angle": 360, "Grounded": "true", "Ysp": 0, "Facing": 1, "Spinning": "false",
              "Pushing": "false"}
    values.update(setup)
    return values


class TerrainTest(unittest.TestCase):
    def check_table(self, table, manifest=None, **kwargs):
        # The terrain needs the collision files beside the game.
        physics.PlayerTest.check_table(self, table, collision_files=True, manifest=manifest or flat_manifest(),
                                       **kwargs)


class GroundCollisionTest(TerrainTest):
    def test_the_wall_check_ends_the_move_at_the_wall(self):
        reads = ["Xsp", "Gsp", "Pushing"]

        def wall(setup, options=None):
            return case("PlayerGroundWallCollision", setup=on_floor(**setup), reads=reads, options=options)

        self.check_table([
            # Running right: the probe 10 px ahead of the next position is 1 px into the wall.
            ("right into the wall", wall({"PosX": 306, "Xsp": 4, "Gsp": 4}), ["3", "0", "1"]),
            ("rolling: no pushing", wall({"PosX": 306, "Xsp": 4, "Gsp": 4, "Spinning": "true"}), ["3", "0", "0"]),
            ("facing away: no pushing", wall({"PosX": 306, "Xsp": 4, "Gsp": 4, "Facing": -1}), ["3", "0", "0"]),
            # Running left into the wall's right side: 2 px in.
            ("left into the wall", wall({"PosX": 350, "Xsp": -6, "Gsp": -6, "Facing": -1}), ["-4", "0", "1"]),
            # Touching (distance 0) is not inside.
            ("touching", wall({"PosX": 305, "Xsp": 4, "Gsp": 4}), ["4", "4", "0"]),
            ("Gsp within the epsilon of 0", wall({"PosX": 306, "Xsp": 4, "Gsp": 0.000001}), ["4", "1e-06", "0"]),
            # The upper half of a loop is not checked.
            ("on a ceiling slope", wall({"PosX": 306, "Xsp": 4, "Gsp": 4, "Angle": 200}), ["4", "4", "0"]),
            ("collision off", wall({"PosX": 306, "Xsp": 4, "Gsp": 4, "AllowCollision": "false"}), ["4", "4", "0"]),
        ], manifest=wall_manifest())

    def test_the_floor_probe_snaps_or_lets_the_player_leave(self):
        reads = ["PosY", "Angle", "Grounded", "Pushing"]

        def floor(y, options=None, **setup):
            values = on_floor(**dict({"PosX": 100, "PosY": y, "Xsp": 0, "Pushing": "true"}, **setup))
            return case("PlayerGroundFloorCollision", setup=values, reads=reads,
                        options=options or {"BetterPlayerTileGrip": "true"})

        # The feet probe 19 px below the centre: the floor distance is 428 - y.
        self.check_table([
            ("at rest the limit is 4", floor(424), ["428", "360", "1", "1"]),
            ("one more leaves", floor(423), ["423", "360", "0", "0"]),
            ("at speed 10 the limit is 14", floor(414, Xsp=10), ["428", "360", "1", "1"]),
            ("at speed 10, 15 leaves", floor(413, Xsp=10), ["413", "360", "0", "0"]),
            ("speed -3.5 gives 8", floor(420, Xsp=-3.5), ["428", "360", "1", "1"]),
            ("speed 3.5 gives 7", floor(420, Xsp=3.5), ["420", "360", "0", "0"]),
            ("without the better grip 14", floor(414, options={"BetterPlayerTileGrip": "false"}),
             ["428", "360", "1", "1"]),
            ("14 deep snaps", floor(442), ["428", "360", "1", "1"]),
            ("15 deep stays", floor(443), ["443", "360", "1", "1"]),
            # Over two empty tiles: kept on the ground, moved by the far distance, no angle.
            ("sticking to a convex", floor(300, StickToConvex="true"), ["316", "-4", "1", "1"]),
            ("on an object", floor(424, OnObject=100003), ["424", "360", "1", "1"]),
            ("collision off", floor(424, AllowCollision="false"), ["424", "360", "1", "1"]),
        ])

    def test_the_floor_mode_follows_the_angle(self):
        def mode(angle, before):
            setup = on_floor(PosX=100, Angle=angle, StickToConvex="true", AllowCollision="true")
            setup["CollisionMode[0]"] = before
            return case("PlayerGroundFloorCollision", setup=setup, reads=["CollisionMode"])

        self.check_table([
            ("45 is floor", mode(45, 2), ["[ 0,0 ]"]),
            ("90 is the right wall", mode(90, 0), ["[ 1,0 ]"]),
            ("135 is the ceiling", mode(135, 0), ["[ 2,0 ]"]),
            ("270 is the left wall", mode(270, 0), ["[ 3,0 ]"]),
            ("the gap at 46.40625 keeps the mode", mode(46.40625, 2), ["[ 2,0 ]"]),
            ("the gap at 313.59375 keeps the mode", mode(313.59375, 1), ["[ 1,0 ]"]),
        ])

    def test_the_floor_collision_option_switches_the_mode_by_the_surfaces_beside(self):
        def mode(x, angle, pending="false"):
            setup = on_floor(PosX=x, Angle=angle, Xsp=0)
            setup["CollisionMode[1]"] = pending
            return case("PlayerGroundFloorCollision", setup=setup, reads=["CollisionMode"],
                        options={"QaFloorCollision": "true", "BetterPlayerTileGrip": "true"})

        # At x 305 the right-hand check point is 3 px into the wall (90); at x 350 the left-hand one
        # is 3 px into its right side (270).
        self.check_table([
            ("level floor keeps mode 0 at a wall", mode(305, 360), ["[ 0,0 ]"]),
            ("a surface within 45 degrees switches", mode(305, 60), ["[ 1,0 ]"]),
            ("the left side from angle 10", mode(350, 10), ["[ 3,0 ]"]),
            ("the left side from level floor", mode(350, 360), ["[ 0,0 ]"]),
            ("a landing's pending skip is used up", mode(305, 60, "true"), ["[ 0,0 ]"]),
        ], manifest=wall_manifest())


class AirborneCollisionTest(TerrainTest):
    def test_walls_ceilings_and_landings_in_the_air(self):
        reads = ["PosX", "PosY", "Xsp", "Ysp", "Gsp", "Angle", "Grounded", "CollisionMode"]

        def air(options=None, **setup):
            values = {"Grounded": "false", "Angle": 0, "Gsp": 0}
            values.update(setup)
            return case("PlayerAirLevelCollision", setup=values, reads=reads,
                        options=options or {"BetterPlayerTileGrip": "true"})

        self.check_table([
            # Falling with the feet 2 px into level floor: flat landing, Gsp takes Xsp.
            ("onto level floor", air(PosX=100, PosY=430, Xsp=1, Ysp=3),
             ["100", "428", "1", "0", "1", "360", "1", "[ 0,1 ]"]),
            ("touching does not land", air(PosX=100, PosY=428, Xsp=1, Ysp=3),
             ["100", "428", "1", "3", "0", "0", "0", "[ 0,0 ]"]),
            ("deeper than the fall plus 8", air(PosX=100, PosY=445, Xsp=1, Ysp=3),
             ["100", "445", "1", "3", "0", "0", "0", "[ 0,0 ]"]),
            ("without the better grip the mode is left", air(PosX=100, PosY=430, Xsp=1, Ysp=3,
                                                            options={"BetterPlayerTileGrip": "false"}),
             ["100", "428", "1", "0", "1", "360", "1", "[ 0,0 ]"]),
            # The left probe is 9 px into a 45-degree slope: half the fall, against the slope.
            ("onto a 45-degree slope", air(PosX=168, PosY=421, Xsp=0, Ysp=6),
             ["168", "412", "0", "6", "-3", "45", "1", "[ 0,1 ]"]),
            # 315 is steep: the fall is capped at 15.75 and becomes the ground speed.
            ("onto a steep 315", air(PosX=232, PosY=421, Xsp=2, Ysp=20),
             ["232", "413", "0", "15.75", "15.75", "315", "1", "[ 0,1 ]"]),
            # Rising 5 px into a level ceiling (180): stopped and pushed out.
            ("into a level ceiling", air(PosX=680, PosY=190, Xsp=0, Ysp=-6),
             ["680", "195", "0", "0", "0", "0", "0", "[ 0,0 ]"]),
            ("onto a ceiling of 135", air(PosX=808, PosY=190, Xsp=0, Ysp=-5),
             ["808", "195", "0", "-5", "5", "135", "1", "[ 2,1 ]"]),
            # Moving right 3 px into the wall: pushed out, Gsp takes Ysp, no landing probe.
            ("right into a wall", air(PosX=312, PosY=400, Xsp=5, Ysp=1),
             ["309", "400", "0", "1", "1", "0", "0", "[ 0,0 ]"]),
            # Moving mostly left while falling: any floor lands with Gsp = Xsp.
            ("sideways onto the floor", air(PosX=100, PosY=430, Xsp=-4, Ysp=3),
             ["100", "428", "-4", "0", "-4", "360", "1", "[ 0,1 ]"]),
            ("collision off", air(PosX=100, PosY=430, Xsp=1, Ysp=3, AllowCollision="false"),
             ["100", "430", "1", "3", "0", "0", "0", "[ 0,0 ]"]),
        ], manifest=wall_manifest())


if __name__ == "__main__":
    unittest.main()
