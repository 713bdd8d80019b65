"""Fixture definitions and ray casts in builder-made games run by the real runner offscreen: the
point rules of polygon definitions, bodies bound from definitions (with offsets) and physics_raycast's
nearest and all hits."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import temp_dir  # noqa: E402
from test_physics import CREATE, END, END_STEP, STEP, add_body, physics, physics_game, place, show, values  # noqa: E402
from test_transitions import run_game, say  # noqa: E402


def fixture_lines(*calls):
    """self.f = physics_fixture_create(), then each call (a built-in name and its arguments after the
    fixture) with its result dropped."""
    lines = "  callc physics_fixture_create\n  pop.v.v self.f\n"
    for name, *args in calls:
        lines += "  callc %s self.f %s\n  popz.v\n" % (name, " ".join(str(a) for a in args))
    return lines


class PhysicsFixtureTest(unittest.TestCase):
    def run_plain(self, create, end_step=""):
        """An instance of an object that does not use physics (its sprite given), in a room that
        does, at game speed 60; create runs in its Create event; the game ends after the first
        End Step."""
        game = physics_game(60, gravity_y=0.0)
        obj = game.add_object("obj_plain", {(CREATE, 0): "  callc game_set_speed 60 0\n  popz.v\n" + create,
                                            (STEP, END_STEP): end_step + END})
        game.objects[obj]["sprite"] = 0
        place(game, "rm_plain", [(obj, 50, 60)])
        with temp_dir() as d:
            code, out, err, _ = run_game(game.build(d), d, [])
        self.assertNotIn("Physics", err.partition("LeakSanitizer")[2])
        return code, out, err

    def test_point_errors(self):
        polygon = ("physics_fixture_set_polygon_shape",)
        octagon = [(10, 0), (20, 0), (30, 10), (30, 20), (20, 30), (10, 30), (0, 20), (0, 10)]
        cases = [
            ("anti-clockwise", [polygon, ("physics_fixture_add_point", 0, 0), ("physics_fixture_add_point", 10, 10),
                                ("physics_fixture_add_point", 10, 0)],
             "ERROR: The polygon shape for fixture 1 is concave or ordered anti-clockwise"),
            ("ninth point", [polygon] + [("physics_fixture_add_point", x, y) for x, y in octagon]
             + [("physics_fixture_add_point", 15, -1)],
             "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points"),
            ("no shape", [("physics_fixture_add_point", 0, 0)],
             "physics_fixture_add_point called without shape having been set"),
            # Collinear points pass the outline check but make no polygon: refused at binding.
            ("collinear", [polygon, ("physics_fixture_add_point", 0, 0), ("physics_fixture_add_point", 10, 0),
                           ("physics_fixture_add_point", 20, 0), ("physics_fixture_bind", -1)],
             "Too few vertices in polygon shape fixture for obj_plain"),
            ("unknown fixture", [], "The physics fixture does not exist"),
        ]
        for label, calls, message in cases:
            with self.subTest(label):
                create = fixture_lines(*calls)
                if not calls:
                    create += "  callc physics_fixture_set_density 99 1\n  popz.v\n"
                code, out, err = self.run_plain(create)
                self.assertEqual(code, 1, out + err)
                self.assertIn(message, err)
                self.assertNotIn("Assertion", err)

    def test_bound_fixtures(self):
        circle = [("physics_fixture_set_circle_shape", 8), ("physics_fixture_set_density", 1)]
        cases = [
            # (label, Create lines, the values expected at the end of the first step)
            ("bind", fixture_lines(*circle, ("physics_fixture_bind", -1)),
             {"self.phy_position_x": 50, "self.phy_com_x": 50, "self.x": 50}),
            # The offset moves the shape on a body at the instance.
            ("bind_ext", fixture_lines(*circle, ("physics_fixture_bind_ext", -1, 20, 0)),
             {"self.phy_position_x": 50, "self.phy_com_x": 70, "self.x": 50}),
            # A box of half sizes 10 and 5 pixels, density 2: mass 2 x 2 x 1 metres squared.
            ("box", fixture_lines(("physics_fixture_set_box_shape", 10, 5), ("physics_fixture_set_density", 2),
                                  ("physics_fixture_bind", -1)),
             {"self.phy_mass": 4, "self.phy_position_y": 60}),
            ("polygon", fixture_lines(("physics_fixture_set_polygon_shape",), ("physics_fixture_add_point", 0, 0),
                                      ("physics_fixture_add_point", 10, 0), ("physics_fixture_add_point", 10, 10),
                                      ("physics_fixture_set_density", 1), ("physics_fixture_bind", -1)),
             {"self.phy_mass": 0.5, "self.phy_com_x": 50 + 20 / 3}),
        ]
        for label, create, expected in cases:
            with self.subTest(label):
                code, out, err = self.run_plain(create, "".join(show(v) for v in expected))
                self.assertEqual(code, 0, out + err)
                for variable, value in expected.items():
                    self.assertAlmostEqual(values(out, variable)[0], value, places=3, msg=variable)

    def test_bind_gives_each_fixture_of_a_body_its_id(self):
        create = (fixture_lines(("physics_fixture_set_circle_shape", 8), ("physics_fixture_set_density", 1))
                  + "  callp physics_fixture_bind self.f -1\n  callp physics_fixture_bind self.f -1\n"
                  + "  callc physics_fixture_delete self.f\n  popz.v\n"
                  + "  callp physics_fixture_bind self.f -1\n")
        code, out, err = self.run_plain(create)
        self.assertEqual(code, 1, out + err)
        self.assertEqual([line for line in out.splitlines() if line in ("0", "1")], ["0", "1"])
        # A deleted definition is gone.
        self.assertIn("The physics fixture does not exist", err)



class PhysicsRaycastTest(unittest.TestCase):
    def cast(self, call_lines):
        """Two static 16 x 16 boxes at x 100 and 200 (ids 100001, 100002) and a caster that runs the
        lines in its End Step, then prints json_stringify(self.r); returns (code, out, err)."""
        game = physics_game(60, gravity_y=0.0)
        box = add_body(game, "obj_box", {},
                       physics(density=0, shape=1, points=((0, 0), (16, 0), (16, 16), (0, 16))))
        caster = game.add_object("obj_caster", {
            (STEP, END_STEP): call_lines + say("hits") + "  callp typeof self.r\n"
                              + "  callp json_stringify self.r\n" + END})
        place(game, "rm_rays", [(box, 100, 0), (box, 200, 0), (caster, 0, 0)])
        with temp_dir() as d:
            code, out, err, _ = run_game(game.build(d), d, [])
        self.assertNotIn("Physics", err.partition("LeakSanitizer")[2])
        return code, out, err

    def hits(self, out):
        """The kind of the result and its JSON text, as printed after "hits"."""
        lines = out.splitlines()
        at = lines.index("hits")
        return lines[at + 1], lines[at + 2]

    def test_nearest_and_all_hits(self):
        ray = "0 8 300 8 %d" % 0  # target: the box object (index 0)
        cases = [
            ("nearest", "  callc physics_raycast %s\n  pop.v.v self.r\n" % ray, [(100001, 100)]),
            ("all hits", "  callc physics_raycast %s b:1\n  pop.v.v self.r\n" % ray, [(100001, 100), (100002, 200)]),
            # The boxes listed one by one, the far one first.
            ("listed", "  callc physics_raycast 0 8 300 8 l:100002 b:1\n  pop.v.v self.r\n", [(100002, 200)]),
            # A maximum fraction short of both boxes: the result stays as it was.
            ("short", "  callc physics_raycast %s b:0 0.2\n  pop.v.v self.r\n" % ray, None),
        ]
        for label, lines, expected in cases:
            with self.subTest(label):
                code, out, err = self.cast(lines)
                self.assertEqual(code, 0, out + err)
                kind, text = self.hits(out)
                if expected is None:
                    # No hit: the result is the call's own, undefined.
                    self.assertEqual(kind, "undefined", out)
                    continue
                self.assertEqual(kind, "array", out)
                result = json.loads(text)
                self.assertEqual(sorted((h["instance"], round(h["hitpointX"])) for h in result), expected, out)
                for h in result:
                    self.assertEqual(list(h), ["normalX", "normalY", "hitpointX", "hitpointY", "fraction", "instance"])
                    self.assertAlmostEqual(h["normalX"], -1.0, places=4)
                    self.assertAlmostEqual(h["hitpointY"], 8.0, places=4)
                    self.assertAlmostEqual(h["fraction"], h["hitpointX"] / 300, places=4)

    def test_fewer_than_five_arguments(self):
        code, out, err = self.cast("  callc physics_raycast 0 8 300 8\n  pop.v.v self.r\n")
        self.assertEqual(code, 1, out + err)
        self.assertIn("physics_raycast() :: must have at least 5 parameters", err)


if __name__ == "__main__":
    unittest.main()
