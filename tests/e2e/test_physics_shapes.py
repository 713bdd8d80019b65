"""Physics fixtures and bodies in builder-made games run by the real runner offscreen: edge and
chain shapes (which stop a falling ball from either side), the values of a body's fixtures and their
removal (also inside a Collision event), overlap tests, debug drawing and paths followed inside the
physics step."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import temp_dir  # noqa: E402
from test_physics import (COLLISION, CREATE, END, END_STEP, STEP, add_body, physics, physics_game,  # noqa: E402
                          place, show, values)
from test_physics_joints import after_frames, call  # noqa: E402
from test_transitions import run_game, say  # noqa: E402

OTHER_EVENT, END_OF_PATH, DRAW = 7, 8, 8
BOX = physics(density=0, shape=1, points=((0, 0), (16, 0), (16, 16), (0, 16)))


def run(game):
    with temp_dir() as d:
        code, out, err, _ = run_game(game.build(d), d, [])
    return code, out, err


def bound(*calls):
    """self.f = physics_fixture_create(), each call on it (a built-in and its further arguments),
    then the definition bound to self."""
    lines = call("physics_fixture_create", keep="f").replace("global.f", "self.f")
    for name, *args in calls:
        lines += call(name, "self.f", *args)
    return lines + call("physics_fixture_bind", "self.f", -1)


def shown(*calls):
    """Each (variable, built-in, arguments...) called, its result kept in global.<variable> and shown."""
    return "".join(call(name, *args, keep=variable) + show("global." + variable) for variable, name, *args in calls)


def ball_and_ground(ground_create, frames=90, ball_collision="", ground_collision=""):
    """A dynamic ball (circle of radius 8) dropped from (100, 80) onto a plain ground instance at
    (0, 120) that binds its own fixture in its Create event; the game ends after the frames."""
    game = physics_game(60)
    game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
    ball = add_body(game, "obj_ball", {(COLLISION, 1): ball_collision,
                                       (CREATE, 0): "  callc game_set_speed 60 0\n  popz.v\n",
                                       (STEP, END_STEP): show("self.y") + after_frames(frames)})
    ground = game.add_object("obj_ground", {(CREATE, 0): ground_create, (COLLISION, 0): ground_collision})
    place(game, "rm_ground", [(ball, 100, 80), (ground, 0, 120)])
    return game


class PhysicsShapeTest(unittest.TestCase):
    def test_edges_and_chains_stop_a_falling_ball(self):
        points = lambda *ps: [("physics_fixture_add_point", x, y) for x, y in ps]  # noqa: E731
        cases = [
            ("edge", [("physics_fixture_set_edge_shape", 0, 0, 200, 0)]),
            ("chain", [("physics_fixture_set_chain_shape", "b:0")] + points((0, 0), (100, 0), (200, 0))),
            # Twenty points: a chain has no limit.
            ("long chain", [("physics_fixture_set_chain_shape", "b:0")] + points(*[(10 * i, 0) for i in range(21)])),
            # A closed loop stops the ball from outside whichever way it winds.
            ("loop", [("physics_fixture_set_chain_shape", "b:1")] + points((0, 0), (200, 0), (200, 50), (0, 50))),
            ("loop reversed", [("physics_fixture_set_chain_shape", "b:1")]
             + points((0, 50), (200, 50), (200, 0), (0, 0))),
        ]
        for label, calls in cases:
            with self.subTest(label):
                code, out, err = run(ball_and_ground(bound(*calls)))
                self.assertEqual(code, 0, out + err)
                self.assertNotIn("LeakSanitizer", err)
                # Resting on the line at y 120: its centre a radius above.
                self.assertAlmostEqual(values(out, "self.y")[-1], 112, delta=0.6, msg=label)

    def test_chains_without_enough_points(self):
        cases = [
            ("one point", "b:0", [(0, 0)]),
            ("loop of two", "b:1", [(0, 0), (100, 0)]),
            ("points together", "b:0", [(0, 0), (0, 0)]),
        ]
        for label, loop, ps in cases:
            with self.subTest(label):
                calls = [("physics_fixture_set_chain_shape", loop)] + [("physics_fixture_add_point", x, y)
                                                                        for x, y in ps]
                code, out, err = run(ball_and_ground(bound(*calls)))
                self.assertEqual(code, 1, out + err)
                self.assertIn("Too few vertices in chain shape fixture for obj_ground", err)
                self.assertNotIn("Assertion", err)

    def test_values_of_a_body_s_fixtures(self):
        mass = 3.1415927 * 0.8 * 0.8
        create = bound(("physics_fixture_set_circle_shape", 8), ("physics_fixture_set_density", 1))
        end_step = (shown(("d0", "physics_get_density", 0), ("d5", "physics_get_density", 5),
                          ("f0", "physics_get_friction", 0), ("r0", "physics_get_restitution", 0))
                    + call("physics_set_density", 0, 2) + show("self.phy_mass")
                    # A negative friction is stored as 0.
                    + call("physics_set_friction", 0, -1) + call("physics_set_restitution", 0, 0.5)
                    + shown(("f1", "physics_get_friction", 0), ("r1", "physics_get_restitution", 0),
                            ("gone", "physics_remove_fixture", -1, 0), ("again", "physics_remove_fixture", -1, 0),
                            ("after", "physics_get_density", 0)))
        game = physics_game(60, gravity_y=0.0)
        obj = game.add_object("obj_plain", {(CREATE, 0): create, (STEP, END_STEP): end_step + END})
        place(game, "rm_plain", [(obj, 50, 60)])
        code, out, err = run(game)
        self.assertEqual(code, 0, out + err)
        expected = {"global.d0": 1, "global.d5": 0, "global.f0": 0.2, "global.r0": 0, "self.phy_mass": 2 * mass,
                    "global.f1": 0, "global.r1": 0.5, "global.gone": 1, "global.again": 0, "global.after": 0}
        for variable, value in expected.items():
            self.assertAlmostEqual(values(out, variable)[0], value, places=4, msg=variable)

    def test_body_errors(self):
        cases = [
            ("get without a body", call("physics_get_density", 0),
             "The instance does not have an associated physics representation"),
            ("set without a body", call("physics_set_friction", 0, 1),
             "The instance does not have an associated physics representation"),
            ("overlap without a body", call("physics_test_overlap", 0, 0, 0, -1),
             "The instance does not have an associated physics representation"),
        ]
        for label, lines, message in cases:
            with self.subTest(label):
                game = physics_game(60, gravity_y=0.0)
                obj = game.add_object("obj_plain", {(STEP, END_STEP): lines + END})
                place(game, "rm_plain", [(obj, 50, 60)])
                code, out, err = run(game)
                self.assertEqual(code, 1, out + err)
                self.assertIn(message, err)

    def test_a_fixture_removed_in_its_event_is_not_reported(self):
        # Each side's event removes the other's fixture: whichever instance's event comes first, the
        # other's event does not follow, and nothing touches again.
        ground = bound(("physics_fixture_set_box_shape", 100, 8))
        code, out, err = run(ball_and_ground(
            ground, frames=60,
            ball_collision=say("event") + show("self.phy_collision_points") + call("physics_remove_fixture", 1, 0),
            ground_collision=say("event") + show("self.phy_collision_points") + call("physics_remove_fixture", 0, 0)))
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("AddressSanitizer", err)
        self.assertEqual(out.splitlines().count("event"), 1, out)
        self.assertGreaterEqual(values(out, "self.phy_collision_points")[0], 1)

    def test_overlaps(self):
        # Self's box of half size 8 tested at places against a static 16 x 16 box at (200, 60)-(216, 76).
        create = bound(("physics_fixture_set_box_shape", 8, 8))
        end_step = shown(("on", "physics_test_overlap", 208, 68, 0, 0), ("off", "physics_test_overlap", 50, 60, 0, 0),
                         ("edge", "physics_test_overlap", 190, 68, 45, 0),
                         ("apart", "physics_test_overlap", 186, 68, 0, 0),
                         # Self at its own place overlaps its own body.
                         ("self", "physics_test_overlap", 50, 60, 0, -1))
        game = physics_game(60, gravity_y=0.0)
        box = add_body(game, "obj_box", {}, BOX)
        obj = game.add_object("obj_tester", {(CREATE, 0): create, (STEP, END_STEP): end_step + END})
        place(game, "rm_overlap", [(box, 200, 60), (obj, 50, 60)])
        code, out, err = run(game)
        self.assertEqual(code, 0, out + err)
        # Turned by 45 degrees the box reaches 8 x sqrt(2) = 11.3 pixels from its centre.
        for variable, value in (("on", 1), ("off", 0), ("edge", 1), ("apart", 0), ("self", 1)):
            self.assertEqual(values(out, "global." + variable), [value], variable)

    def test_debug_drawing(self):
        # A static 16 x 16 box at (8, 8) draws onto surfaces: the world's shapes filled in the
        # library's static colour (0.5, 0.9, 0.5), the body's outline in the draw colour (red).
        surface = lambda name, lines: (call("surface_create", 40, 40, keep=name)  # noqa: E731
                                       + call("surface_set_target", "global." + name) + call("draw_clear", 0)
                                       + call("draw_set_colour", 255) + lines + call("surface_reset_target"))
        pixel = lambda variable, name, x, y: (call("surface_getpixel", "global." + name, x, y, keep=variable)  # noqa
                                              + show("global." + variable))
        draw = (surface("w", call("physics_world_draw_debug", 1)) + surface("b", call("physics_draw_debug"))
                + pixel("w_inside", "w", 16, 16) + pixel("w_outside", "w", 32, 32)
                + pixel("b_inside", "b", 16, 16) + "".join(pixel("b_top", "b", 16, y) for y in (7, 8, 9))
                + call("game_end"))
        game = physics_game(60, gravity_y=0.0)
        box = add_body(game, "obj_box", {(DRAW, 0): draw}, BOX)
        place(game, "rm_draw", [(box, 8, 8)])
        code, out, err = run(game)
        self.assertEqual(code, 0, out + err)
        static = 128 << 16 | 230 << 8 | 128
        self.assertEqual(values(out, "global.w_inside"), [static], out)
        self.assertEqual(values(out, "global.w_outside"), [0])
        self.assertEqual(values(out, "global.b_inside"), [0])
        # The top edge's line lies on a row about y 8.
        self.assertIn(255, values(out, "global.b_top"))

    def test_paths_inside_the_physics_step(self):
        # A static body on a path of 100 pixels at speed 4: the body follows its instance, paused
        # world or not, and the path ends after 25 steps.
        start = (call("path_add", keep="p") + call("path_add_point", "global.p", 50, 60, 100)
                 + call("path_add_point", "global.p", 150, 60, 100) + call("path_set_closed", "global.p", "b:0")
                 + call("path_start", "global.p", 4, 0, "b:1"))
        for paused in (False, True):
            with self.subTest(paused=paused):
                game = physics_game(60, gravity_y=10.0)
                game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
                create = ("  callc game_set_speed 60 0\n  popz.v\n" + bound(("physics_fixture_set_box_shape", 8, 8))
                          + start + (call("physics_pause_enable", "b:1") if paused else ""))
                obj = game.add_object("obj_walker", {
                    (CREATE, 0): create, (OTHER_EVENT, END_OF_PATH): say("path ended"),
                    (STEP, END_STEP): show("self.x") + show("self.phy_position_x") + after_frames(30)})
                place(game, "rm_path", [(obj, 50, 60)])
                code, out, err = run(game)
                self.assertEqual(code, 0, out + err)
                xs, body = values(out, "self.x"), values(out, "self.phy_position_x")
                self.assertAlmostEqual(xs[9], 90, delta=0.01)
                self.assertAlmostEqual(body[9], 90, delta=0.01)
                self.assertAlmostEqual(xs[-1], 150, delta=0.01)
                self.assertEqual(out.splitlines().count("path ended"), 1, out)


if __name__ == "__main__":
    unittest.main()
