"""Physics worlds in builder-made games run by the real runner offscreen: the frame's sub-steps and
the write-back of bodies to their instances, the contact stack's Collision events with their normals
and points, and the 32 collision categories."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import temp_dir  # noqa: E402
from test_transitions import Game, run_game, say  # noqa: E402

CREATE, STEP, COLLISION, OTHER = 0, 3, 4, 7
END_STEP, ROOM_START = 2, 4
END = "  callc game_end\n  popz.v\n"


def show(variable):
    """Prints 'value <variable>', then the variable's value on the next line."""
    return say("value %s" % variable) + "  callp string_format %s 0 6\n" % variable


def show_element(variable, index, label):
    """Prints 'value <label>', then the variable's element index on the next line."""
    return (say("value %s" % label) + "  push.d 6\n  conv.d.v\n  push.d 0\n  conv.d.v\n  pushi.e %d\n"
            "  push.v %s[]\n  call.i string_format 3\n  call.i show_debug_message 1\n  popz.v\n"
            % (index, variable))


def show_first(variable):
    """Prints 'value <variable>', then the variable's element 0 on the next line."""
    return show_element(variable, 0, variable)


def physics(density=1.0, shape=0, points=((0, 0), (8, 0)), **more):
    block = {"use": True, "shape": shape, "density": density, "points": [list(p) for p in points],
             "linear_damping": 0, "angular_damping": 0, "restitution": 0, "friction": 0.2, "awake": True}
    block.update(more)
    return block


def physics_game(update_speed, gravity_y=10.0, scale=0.1):
    """A game whose header speed (the world's update speed) is update_speed, with one 16 x 16 sprite
    and a room that uses physics."""
    game = Game("Physics")
    game.header["game_speed"] = update_speed
    game.extra = {
        "textures": [{"pixels": {"fill": "0xFF0000FF"}, "width": 16, "height": 16, "format": "png"}],
        "page_entries": [{"x": 0, "y": 0, "width": 16, "height": 16, "crop_width": 16, "crop_height": 16,
                          "original_width": 16, "original_height": 16, "texture": 0}],
        "sprites": [{"name": "spr_box", "width": 16, "height": 16, "frames": [0]}]}
    game.physics = {"enabled": True, "gravity_x": 0, "gravity_y": gravity_y, "pixels_to_metres": scale}
    return game


def add_body(game, name, events, block=None, parent=-1):
    obj = game.add_object(name, events)
    game.objects[obj].update({"sprite": 0, "physics": block or physics(), "parent": parent})
    return obj


def place(game, name, placed):
    """The room of [(object, x, y)]."""
    game.add_room(name, [(o, None) for o, _, _ in placed])
    for entry, (_, x, y) in zip(game.rooms[-1]["instances"], placed):
        entry["x"], entry["y"] = x, y
    game.rooms[-1]["physics"] = game.physics


def values(out, variable):
    """The values shown of the variable, in order."""
    lines = out.splitlines()
    return [float(lines[n + 1]) for n, line in enumerate(lines[:-1]) if line == "value %s" % variable]


def heard(out, label):
    """{variable: [values]} of the values shown after each line that is the label (up to another
    line that is not a shown value)."""
    lines, found, inside = out.splitlines(), {}, False
    for n, line in enumerate(lines):
        if line == label:
            inside = True
        elif inside and line.startswith("value ") and n + 1 < len(lines):
            found.setdefault(line[len("value "):], []).append(float(lines[n + 1]))
        elif inside and (n == 0 or not lines[n - 1].startswith("value ")):
            inside = False
    return found


def fall(steps, gravity, frames=1):
    """Where a body starting at rest is after the frames of the steps (seconds), integrated as the
    library does (velocity first, then position); and its velocity."""
    y = v = 0.0
    for _ in range(frames):
        for h in steps:
            v += h * gravity
            y += h * v
    return y, v


class PhysicsWorldTest(unittest.TestCase):
    def run_built(self, game, extra=()):
        with temp_dir() as d:
            code, out, err, _ = run_game(game.build(d), d, list(extra))
        self.assertNotIn("LeakSanitizer", err)
        self.assertNotIn("runtime error", err)
        return code, out, err

    def test_sub_steps_and_write_back(self):
        # Game speed 60 (set in Create); the world steps at the header's speed. Each row: update
        # speed, the steps of one frame.
        cases = [(60, [1 / 60]), (120, [1 / 120, 1 / 120]), (30, [1 / 60]), (90, [1 / 90, 0.5 / 90]),
                 (0, [])]
        for update_speed, steps in cases:
            with self.subTest(update_speed=update_speed):
                game = physics_game(update_speed)
                ball = add_body(game, "obj_ball", {
                    (CREATE, 0): "  callc game_set_speed 60 0\n  popz.v\n",
                    (STEP, END_STEP): show("self.phy_position_y") + show("self.y") + show("self.x")
                                      + show("self.phy_speed_y") + END})
                place(game, "rm_fall", [(ball, 32, 100)])
                code, out, err = self.run_built(game)
                self.assertEqual(code, 0, out + err)
                metres, speed = fall(steps, 10.0)
                self.assertAlmostEqual(values(out, "self.phy_position_y")[0], 100 + metres / 0.1, places=3)
                self.assertAlmostEqual(values(out, "self.y")[0], 100 + metres / 0.1, places=3)
                self.assertEqual(values(out, "self.x"), [32.0])
                # Pixels per frame at 60 frames per second.
                self.assertAlmostEqual(values(out, "self.phy_speed_y")[0], speed / 0.1 / 60, places=4)

    def test_falling_circle_agrees_with_its_instance_over_frames(self):
        game = physics_game(60)
        ball = add_body(game, "obj_ball", {
            (STEP, END_STEP): show("self.phy_position_y") + show("self.y")
                              + "  push.v self.y\n  push.d 140\n  set.d.v gt\n  bf done\n" + END + "done:\n"})
        place(game, "rm_fall", [(ball, 32, 100)])
        code, out, err = self.run_built(game)
        self.assertEqual(code, 0, out + err)
        body, instance = values(out, "self.phy_position_y"), values(out, "self.y")
        self.assertGreater(len(body), 5)
        for b, i in zip(body, instance):
            self.assertAlmostEqual(b, i, delta=1e-3)
        frames = len(body)
        self.assertAlmostEqual(body[-1], 100 + fall([1 / 60], 10.0, frames)[0] / 0.1, delta=0.05)


class PhysicsCollisionTest(unittest.TestCase):
    def run_built(self, game, extra=()):
        with temp_dir() as d:
            code, out, err, _ = run_game(game.build(d), d, list(extra))
        self.assertNotIn("LeakSanitizer", err)
        return code, out, err

    def ball_on_ground(self, ball_collision, ground_collision="", update_speed=180):
        """A ball resting on a static ground box (both with Collision events with each other), at
        game speed 60; the game ends after three frames."""
        game = physics_game(update_speed)
        frame = ("  push.v global.frames\n  push.d 1\n  add.d.v\n  pop.v.v global.frames\n"
                 "  push.v global.frames\n  push.d 3\n  set.d.v lt\n  bt done\n" + END + "done:\n")
        game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
        ball = add_body(game, "obj_ball", {
            (CREATE, 0): "  callc game_set_speed 60 0\n  popz.v\n",
            (COLLISION, 1): say("ball hits ground") + show_first("self.phy_col_normal_x")
                            + show_first("self.phy_col_normal_y") + show("self.phy_collision_points")
                            + ball_collision})
        ground = add_body(game, "obj_ground", {
            (COLLISION, 0): say("ground hits ball") + show_first("self.phy_col_normal_x")
                            + show_first("self.phy_col_normal_y") + ground_collision,
            (STEP, END_STEP): frame},
            physics(density=0, shape=1, points=((0, 0), (64, 0), (64, 16), (0, 16))))
        # The ball's circle (radius 8 about its origin) rests on the ground's top at y 100.
        place(game, "rm_ground", [(ball, 32, 92), (ground, 0, 100)])
        return game

    def test_one_event_each_way_per_frame_with_opposed_normals(self):
        code, out, err = self.run_built(self.ball_on_ground(""))
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        # Three frames of three sub-steps each: one event each way per frame.
        self.assertEqual(lines.count("ball hits ground"), 3, out)
        self.assertEqual(lines.count("ground hits ball"), 3, out)
        ball, ground = heard(out, "ball hits ground"), heard(out, "ground hits ball")
        # The ball's normal points away from it, down into the ground; the ground's is its negation.
        for name, ny in (("ball", 1.0), ("ground", -1.0)):
            events = ball if name == "ball" else ground
            self.assertEqual([round(v, 4) for v in events["self.phy_col_normal_y"]], [ny] * 3, out)
            self.assertEqual([round(abs(v), 4) for v in events["self.phy_col_normal_x"]], [0.0] * 3, out)
        self.assertTrue(all(p >= 1 for p in values(out, "self.phy_collision_points")), out)

    def test_the_points_of_every_sub_step_are_in_the_event(self):
        # Each of the three sub-steps adds its manifold (one point of the circle on the box) to the
        # pair's one entry: the event sees three points, the last one's normal among them.
        third = "".join(show_element(v, 2, v + "[2]") for v in ("self.phy_col_normal_y", "self.phy_collision_y"))
        code, out, err = self.run_built(self.ball_on_ground(third))
        self.assertEqual(code, 0, out + err)
        self.assertEqual(values(out, "self.phy_collision_points"), [3.0] * 3, out)
        self.assertEqual([round(v, 4) for v in values(out, "self.phy_col_normal_y[2]")], [1.0] * 3, out)
        # The third point lies where the ball meets the ground's top (y 100), in pixels.
        self.assertTrue(all(abs(v - 100) < 1 for v in values(out, "self.phy_collision_y[2]")), out)

    def test_an_instance_destroyed_in_the_event_is_not_reported_again(self):
        code, out, err = self.run_built(self.ball_on_ground("  callc instance_destroy\n  popz.v\n"))
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        # The ball goes in its first event: when the ground's event comes second that frame it is
        # not run, and no later frame reports the pair.
        self.assertEqual(lines.count("ball hits ground"), 1, out)
        first = lines.index("ball hits ground")
        self.assertNotIn("ground hits ball", lines[first:], out)


class PhysicsCategoryTest(unittest.TestCase):
    def category_game(self, count, last_parent=-1):
        """count objects, each a static box with a Collision event with the next (the last with the
        first), placed apart. A last object with a parent instead has the parent's partners: obj_0
        and obj_2 (obj_1's), and the one before it collides with obj_0."""
        game = physics_game(60)
        box = physics(density=0, shape=1, points=((0, 0), (16, 0), (16, 16), (0, 16)))
        for i in range(count):
            others = [(i + 1) % count]
            if last_parent >= 0 and i == count - 2:
                others = [0]
            elif last_parent >= 0 and i == count - 1:
                others = [0, 2]
            add_body(game, "obj_%d" % i, {(COLLISION, o): "" for o in others}, box,
                     parent=last_parent if i == count - 1 else -1)
        game.objects[0]["events"].append({"type": STEP, "number": END_STEP,
                                          "code": game.add_code("ender", say("stepped") + END)})
        place(game, "rm_many", [(i, 40 * i, 0) for i in range(count)])
        return game

    def test_the_thirty_third_object_gets_no_category(self):
        cases = [
            # (objects, parent of the last, error expected)
            (32, -1, False),
            (33, -1, True),
            # The last one's single pair is as many as its parent's: it shares the parent's category.
            (33, 1, False),
        ]
        for count, parent, error in cases:
            with self.subTest(count=count, parent=parent), temp_dir() as d:
                game = self.category_game(count, parent)
                code, out, err, _ = run_game(game.build(d), d, [])
                # Nothing of the bodies is left when the error ends the game.
                self.assertNotIn("Physics", err.partition("LeakSanitizer")[2])
                message = ("Unable to assign a collision category for object obj_%d.\nConsider using "
                           "parenting to reduce collision overheads where possible." % (count - 1))
                if error:
                    self.assertEqual(code, 1, out + err)
                    self.assertIn(message, err)
                else:
                    self.assertEqual(code, 0, out + err)
                    self.assertNotIn("Unable to assign", out + err)
                    self.assertIn("stepped", out)

    def test_collisions_above_bit_fifteen(self):
        # Twenty static boxes take the categories 0 to 19 (each collides with its own kind); the
        # falling ball and the ground then have bits 20 and 21.
        game = physics_game(60)
        filler = physics(density=0, shape=1, points=((0, 0), (16, 0), (16, 16), (0, 16)))
        for i in range(20):
            add_body(game, "obj_fill_%d" % i, {(COLLISION, i): ""}, filler)
        ball = add_body(game, "obj_ball", {(COLLISION, 21): say("ball hits ground") + END,
                                           (CREATE, 0): "  callc game_set_speed 60 0\n  popz.v\n"})
        ground = add_body(game, "obj_ground", {(COLLISION, 20): ""},
                          physics(density=0, shape=1, points=((0, 0), (64, 0), (64, 16), (0, 16))))
        place(game, "rm_high", [(i, 40 * i, 400) for i in range(20)] + [(ball, 32, 80), (ground, 0, 100)])
        with temp_dir() as d:
            code, out, err, _ = run_game(game.build(d), d, [])
        self.assertEqual(code, 0, out + err)
        self.assertIn("ball hits ground", out)


class PhysicsBuiltinsTest(unittest.TestCase):
    def run_ball(self, create, end_step, gravity_y=0.0, room_physics=True):
        """A ball (circle of radius 8, density 1) alone in a room, at game speed 60; create runs in
        its Create event, end_step in its End Step, and the game ends after that."""
        game = physics_game(60, gravity_y=gravity_y)
        ball = add_body(game, "obj_ball", {(CREATE, 0): "  callc game_set_speed 60 0\n  popz.v\n" + create,
                                           (STEP, END_STEP): end_step + END})
        place(game, "rm_ball", [(ball, 32, 100)])
        if not room_physics:
            game.rooms[-1]["physics"] = {"enabled": False}
        with temp_dir() as d:
            code, out, err, _ = run_game(game.build(d), d, [])
        # An error that ends the game leaves nothing of the world behind.
        self.assertNotIn("Physics", err.partition("LeakSanitizer")[2])
        return code, out, err

    def test_world_settings_and_forces(self):
        mass = 3.1415927 * 0.8 * 0.8  # a circle of 8 pixels at 0.1 metres per pixel, density 1
        cases = [
            # (label, Create lines, expected phy_speed_x, expected phy_position_y - 100 after one frame)
            ("paused", "  callc physics_world_gravity 0 10\n  popz.v\n  callc physics_pause_enable 1\n"
                       "  popz.v\n", 0.0, 0.0),
            ("gravity", "  callc physics_world_gravity 0 10\n  popz.v\n", 0.0, fall([1 / 60], 10.0)[0] / 0.1),
            ("two steps", "  callc physics_world_gravity 0 10\n  popz.v\n  callc physics_world_update_speed 120\n"
                          "  popz.v\n", 0.0, fall([1 / 120] * 2, 10.0)[0] / 0.1),
            # An impulse of 1 at the centre: velocity 1 / mass metres per second.
            ("impulse", "  callc physics_apply_impulse 32 100 1 0\n  popz.v\n", 1 / mass / 0.1 / 60, 0.0),
            ("local impulse", "  callc physics_apply_local_impulse 0 0 1 0\n  popz.v\n", 1 / mass / 0.1 / 60,
             0.0),
            # A force of 60 acts for one step of 1/60 s.
            ("force", "  callc physics_apply_force 32 100 60 0\n  popz.v\n", 1 / mass / 0.1 / 60, 0.0),
            # Twice the mass halves the velocity an impulse gives.
            ("mass", "  callc physics_mass_properties %r 0 0 1\n  popz.v\n"
                     "  callc physics_apply_impulse 32 100 1 0\n  popz.v\n" % (2 * mass),
             1 / (2 * mass) / 0.1 / 60, 0.0),
        ]
        for label, create, speed_x, dy in cases:
            with self.subTest(label):
                code, out, err = self.run_ball(create, show("self.phy_speed_x") + show("self.phy_position_y"))
                self.assertEqual(code, 0, out + err)
                self.assertAlmostEqual(values(out, "self.phy_speed_x")[0], speed_x, places=4)
                self.assertAlmostEqual(values(out, "self.phy_position_y")[0] - 100, dy, places=3)

    def test_errors(self):
        cases = [
            ("gravity without a world", "  callc physics_world_gravity 0 10\n  popz.v\n", False,
             "The current room does not have a physics world representation"),
            ("pause without a world", "  callc physics_pause_enable 1\n  popz.v\n", False,
             "physics_pause_enable() The current room does not have a physics world representation"),
            ("force without a body", "  callc physics_apply_force 0 0 1 0\n  popz.v\n", False,
             "The instance does not have an associated physics representation"),
            ("force not finite", "  callc physics_apply_force 0 0 nan 0\n  popz.v\n", True,
             "physics_apply_force() :: argument 2 is not a finite number"),
            # The inertia about the centre of mass would be negative: refused before the library.
            ("inertia", "  callc physics_mass_properties 1 100 0 1\n  popz.v\n", True,
             "physics_mass_properties() :: the inertia about the centre of mass must be above 0"),
        ]
        for label, create, room_physics, message in cases:
            with self.subTest(label):
                code, out, err = self.run_ball(create, "", room_physics=room_physics)
                self.assertEqual(code, 1, out + err)
                self.assertIn(message, err)
                self.assertNotIn("Assertion", err)


class PhysicsValueChecksTest(unittest.TestCase):
    def test_values_outside_the_librarys_ranges_never_reach_it(self):
        box = ((0, 0), (16, 0), (16, 16), (0, 16))
        cases = [
            # (label, the ball's physics block, Create lines, exit code, message)
            ("denormal density of the file", physics(density=1e-40, shape=1, points=box), "", 1,
             "is not 0 nor from 1e-06 to 1e+09"),
            ("huge density of the file", physics(density=1e30, shape=1, points=box), "", 1,
             "is not 0 nor from 1e-06 to 1e+09"),
            ("negative damping of the file", physics(shape=1, points=box, linear_damping=-1,
                                                     angular_damping=-1), "", 0, None),
            ("denormal density set", physics(shape=1, points=box),
             "  callc physics_set_density 0 1e-40\n  popz.v\n", 1,
             "physics_set_density() :: the density must be 0 or from 1e-06 to 1e+09"),
            ("position not finite", physics(), "  push.d inf\n  pop.v.d self.phy_position_x\n", 1,
             "it is not a finite number"),
            ("circle radius not finite", physics(),
             "  callc physics_fixture_create\n  pop.v.v self.f\n"
             "  callc physics_fixture_set_circle_shape self.f nan\n  popz.v\n", 1,
             "physics_fixture_set_circle_shape() :: argument 1 is not a finite number"),
        ]
        for label, block, create, exit_code, message in cases:
            with self.subTest(label):
                game = physics_game(60)
                ball = add_body(game, "obj_ball", {(CREATE, 0): create, (STEP, END_STEP): say("stepped") + END},
                                block)
                place(game, "rm_ball", [(ball, 32, 100)])
                with temp_dir() as d:
                    code, out, err, _ = run_game(game.build(d), d, [])
                self.assertEqual(code, exit_code, out + err)
                self.assertNotIn("Assertion", err)
                if message is None:
                    self.assertIn("stepped", out)
                else:
                    self.assertIn(message, err)

    def test_update_speeds_and_iterations_past_the_limits_step_a_bounded_amount(self):
        # A ball resting on a ground box for three frames at game speed 60. The update speed is
        # stepped at most 1,000 times a frame (a float counting 2^31 / 60 steps down by 1 never
        # reached 0), and the library gets at most 1,000 iterations a step.
        frame = ("  push.v global.frames\n  push.d 1\n  add.d.v\n  pop.v.v global.frames\n"
                 "  push.v global.frames\n  push.d 3\n  set.d.v lt\n  bt done\n" + say("stepped") + END
                 + "done:\n")
        cases = [
            ("update speed", "  callc physics_world_update_speed 2147483647\n  popz.v\n"),
            ("iterations", "  callc physics_world_update_iterations 2147483647\n  popz.v\n"),
        ]
        for label, create in cases:
            with self.subTest(label):
                game = physics_game(60)
                game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
                ball = add_body(game, "obj_ball", {(CREATE, 0): create, (STEP, END_STEP): frame})
                ground = add_body(game, "obj_ground", {},
                                  physics(density=0, shape=1, points=((0, 0), (64, 0), (64, 16), (0, 16))))
                place(game, "rm_ground", [(ball, 32, 92), (ground, 0, 100)])
                with temp_dir() as d:
                    code, out, err, _ = run_game(game.build(d), d, [])
                self.assertEqual(code, 0, out + err)
                self.assertIn("stepped", out)


if __name__ == "__main__":
    unittest.main()
