"""Physics particles in builder-made games run by the real runner offscreen: the no-world message,
deletion at the next step (singly and by circle, box and polygon regions), particle data written into
buffers in pixels without moving their seek position, particles falling onto a static box, groups,
and drawing (the type mask, and more particles than one batch request holds) read back from
surfaces."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_physics import CREATE, END, END_STEP, STEP, add_body, fall, physics, physics_game, place, show, values  # noqa: E402
from test_physics_joints import after_frames, call, run  # noqa: E402
from test_transitions import Game  # noqa: E402

DRAW = 8
BUFFER_F32, BUFFER_S32 = 8, 6
WHITE = 0xFFFFFF
BOX = physics(density=0, shape=1, points=((0, 0), (16, 0), (16, 16), (0, 16)))


def particle(x, y, flags=0, category=0, vx=0, vy=0):
    return call("physics_particle_create", flags, x, y, vx, vy, WHITE, 1, category)


def controller_game(create, end_step="", frames=1, draw="", gravity_y=0.0, boxes=()):
    """A physics room with a plain controller: create runs in its Create event, end_step (then the
    end of the game after the frames) in its End Step, draw in its Draw event; static 16 x 16 boxes
    at the (x, y) of boxes."""
    game = physics_game(60, gravity_y=gravity_y)
    game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
    events = {(CREATE, 0): create, (STEP, END_STEP): end_step + after_frames(frames)}
    if draw:
        events[(DRAW, 0)] = draw
    ctrl = game.add_object("obj_ctrl", events)
    box = add_body(game, "obj_box", {}, BOX) if boxes else None
    place(game, "rm_particles", [(box, x, y) for x, y in boxes] + [(ctrl, 0, 0)])
    return game


def kept(variable, name, *args):
    return call(name, *args, keep=variable) + show("global." + variable)


def peek(variable, buffer, offset, kind):
    return kept(variable, "buffer_peek", buffer, offset, kind)


class PhysicsParticleTest(unittest.TestCase):
    def test_without_a_world_each_built_in_names_itself(self):
        cases = [
            ("physics_particle_create", (0, 0, 0, 0, 0, 0, 1, 0), "physics_particle_create"),
            ("physics_particle_draw", (0, 0, 0, 0), "physics_particles_draw"),
            ("physics_particle_get_data", (0, 2), "physics_particle_data"),
            ("physics_particle_get_max_count", (), "physics_particle_max_count"),
            ("physics_particle_group_get_vel_x", (0,), "physics_particle_group_get_vel_x"),
        ]
        for name, args, shown in cases:
            with self.subTest(name):
                game = Game("NoWorld")
                ctrl = game.add_object("obj_ctrl", {(CREATE, 0): call(name, *args) + END})
                game.add_room("rm_plain", [(ctrl, None)])
                code, out, err = run(game)
                self.assertEqual(code, 1, out + err)
                self.assertIn(shown + "() The current room does not have a physics world representation", err)

    def test_deletion_takes_effect_at_the_next_step(self):
        # Five particles at x 0, 20, 40, 60, 80 (y 50), categories 1..5.
        five = "".join(particle(20 * i, 50, category=i + 1) for i in range(5))
        poly = (call("ds_list_create", keep="l")
                + "".join(call("ds_list_add", "global.l", v) for v in (10, 0, 10, 100, 50, 100, 999)))
        cases = [
            # (label, deleting lines, categories left after a step)
            ("one", call("physics_particle_delete", 1), [1, 3, 4, 5]),
            # Indices that are no particle change nothing.
            ("out of range", call("physics_particle_delete", -1) + call("physics_particle_delete", 5), [1, 2, 3, 4, 5]),
            ("circle", call("physics_particle_delete_region_circle", 20, 50, 25), [4, 5]),
            ("box", call("physics_particle_delete_region_box", 50, 50, 15, 5), [1, 2, 5]),
            # Seven numbers: a triangle (10, 0), (10, 100), (50, 100); the seventh is ignored.
            ("polygon of a 7-number list", poly + call("physics_particle_delete_region_poly", "global.l"),
             [1, 3, 4, 5]),
        ]
        for label, delete, left in cases:
            with self.subTest(label):
                create = five + delete + kept("before", "physics_particle_count")
                end_step = (call("buffer_create", 64, 1, 1, keep="b")
                            + call("physics_particle_get_data", "global.b", 16)
                            + "".join(peek("c%d" % i, "global.b", 4 * i, BUFFER_S32) for i in range(5))
                            + kept("after", "physics_particle_count"))
                code, out, err = run(controller_game(create, end_step))
                self.assertEqual(code, 0, out + err)
                self.assertEqual(values(out, "global.before"), [5])
                self.assertEqual(values(out, "global.after"), [len(left)])
                self.assertEqual([values(out, "global.c%d" % i)[0] for i in range(len(left))], left)

    def test_particle_data_in_buffers(self):
        three = particle(10, 20) + particle(30, 40) + particle(50, 60, vx=5, category=7)
        grow = call("buffer_create", 8, 1, 1, keep="b") + call("buffer_seek", "global.b", 0, 4)
        create = (three + grow + call("physics_particle_get_data", "global.b", 2)
                  + kept("tell", "buffer_tell", "global.b")
                  + "".join(peek("p%d" % i, "global.b", 4 + 4 * i, BUFFER_F32) for i in range(6))
                  # The one-particle form: velocity then category of particle 2.
                  + call("buffer_seek", "global.b", 0, 0)
                  + call("physics_particle_get_data_particle", 2, "global.b", 20)
                  + peek("vx", "global.b", 0, BUFFER_F32) + peek("cat", "global.b", 8, BUFFER_S32)
                  # An index equal to the count writes nothing, nor does the largest index.
                  + call("buffer_poke", "global.b", 0, BUFFER_S32, 77)
                  + call("physics_particle_get_data_particle", 3, "global.b", 16)
                  + call("physics_particle_get_data_particle", 2147483647, "global.b", 16)
                  + peek("untouched", "global.b", 0, BUFFER_S32)
                  # A fixed buffer of 8 bytes takes two of the six values; nothing is written past it.
                  + call("buffer_create", 8, 0, 1, keep="f") + call("physics_particle_get_data", "global.f", 2)
                  + peek("f1", "global.f", 4, BUFFER_F32) + kept("size", "buffer_get_size", "global.f"))
        code, out, err = run(controller_game(create))
        self.assertEqual(code, 0, out + err)
        self.assertEqual(values(out, "global.tell"), [4])
        self.assertEqual([values(out, "global.p%d" % i)[0] for i in range(6)], [10, 20, 30, 40, 50, 60])
        self.assertEqual(values(out, "global.vx"), [5])
        self.assertEqual(values(out, "global.cat"), [7])
        self.assertEqual(values(out, "global.untouched"), [77])
        self.assertEqual(values(out, "global.f1"), [20])
        self.assertEqual(values(out, "global.size"), [8])
        self.assertNotIn("LeakSanitizer", err)

    def test_particles_fall_and_rest_on_a_static_box(self):
        # A static 16 x 16 box at (100, 200); particles of radius 2 px (too far apart to touch)
        # dropped from y 100 above it, and one beside it that falls past.
        create = (call("physics_particle_set_damping", 0) + call("physics_particle_set_radius", 2)
                  + particle(104, 100) + particle(112, 100) + particle(60, 100))
        end_step = (call("buffer_create", 64, 1, 1, keep="b") + call("physics_particle_get_data", "global.b", 2)
                    + "".join(peek("y%d" % i, "global.b", 8 * i + 4, BUFFER_F32) for i in range(3)))
        game = controller_game(create, end_step, frames=150, gravity_y=10.0, boxes=[(100, 200)])
        code, out, err = run(game)
        self.assertEqual(code, 0, out + err)
        for i in (0, 1):
            y = values(out, "global.y%d" % i)[-1]
            self.assertTrue(195 <= y < 200, y)
        # 1.5 s of free fall at 100 px/s^2 (10 m/s^2 at 0.1 m per pixel): far below.
        self.assertGreater(values(out, "global.y2")[-1], 150)

    def test_damping_leaves_free_flight_alone(self):
        # Damping acts on contacts only: whatever its value, a lone particle falls freely (60 steps of
        # 1/60 s at 100 px/s^2, velocity first) and a group launched at 60 px/s without gravity
        # coasts 60 px in a second.
        for damping in (None, 0, 5):
            with self.subTest(damping=damping):
                setup = call("physics_particle_set_damping", damping) if damping is not None else ""
                fall_create = setup + particle(50, 0)
                end_step = (call("buffer_create", 8, 1, 1, keep="b")
                            + call("physics_particle_get_data", "global.b", 2)
                            + peek("y", "global.b", 4, BUFFER_F32))
                code, out, err = run(controller_game(fall_create, end_step, frames=60, gravity_y=10.0))
                self.assertEqual(code, 0, out + err)
                self.assertAlmostEqual(values(out, "global.y")[-1], fall([1 / 60] * 60, 100.0)[0], delta=0.05)

                group_create = (setup + call("physics_particle_set_radius", 4)
                                + call("physics_particle_group_begin", 0, 0, 100, 100, 0, 60, 0, 0, WHITE, 1, 1, 0)
                                + call("physics_particle_group_box", 20, 20) + call("physics_particle_group_end", keep="g")
                                + kept("x0", "physics_particle_group_get_centre_x", "global.g"))
                code, out, err = run(controller_game(group_create, kept("x", "physics_particle_group_get_centre_x",
                                                                        "global.g"), frames=60))
                self.assertEqual(code, 0, out + err)
                self.assertAlmostEqual(values(out, "global.x")[-1] - values(out, "global.x0")[0], 60, delta=0.05)

    def test_groups(self):
        def begin(angle=0):
            return call("physics_particle_group_begin", 0, 0, 100, 100, angle, 0, 0, 0, WHITE, 0.5, 1, 4)
        create = (call("physics_particle_set_radius", 10)
                  + begin() + call("physics_particle_group_box", 0, 40)
                  + call("physics_particle_group_end", keep="g0")
                  + kept("n0", "physics_particle_group_count", "global.g0")
                  # The same definition and shape again.
                  + call("physics_particle_group_end", keep="g1")
                  + kept("n1", "physics_particle_group_count", "global.g1")
                  + begin(30) + call("physics_particle_group_polygon")
                  + "".join(call("physics_particle_group_add_point", x, y) for x, y in
                            ((-30, -30), (30, -30), (30, 30), (-30, 30)))
                  + call("physics_particle_group_end", keep="g2")
                  + kept("angle", "physics_particle_group_get_angle", "global.g2")
                  + kept("gx", "physics_particle_group_get_x", "global.g2")
                  + call("physics_particle_group_join", "global.g0", "global.g1")
                  + kept("joined", "physics_particle_group_count", "global.g0")
                  + kept("gone", "physics_particle_group_count", "global.g1")
                  + call("physics_particle_group_delete", "global.g2")
                  + call("physics_particle_group_end", keep="g3") + show("global.g3")
                  + call("physics_particle_group_end", keep="g4") + show("global.g4")
                  + call("physics_particle_set_group_flags", "global.g0", 12)
                  + kept("flags", "physics_particle_get_group_flags", "global.g0")
                  + kept("radius", "physics_particle_get_radius"))
        code, out, err = run(controller_game(create))
        self.assertEqual(code, 0, out + err)
        n0 = values(out, "global.n0")[0]
        # A half width of 0 is one pixel: one column of particles 15 px apart over 80 px (-30 .. 30).
        self.assertEqual(n0, 5)
        self.assertEqual(values(out, "global.n1"), [n0])
        self.assertAlmostEqual(values(out, "global.angle")[0], -30, places=3)
        self.assertAlmostEqual(values(out, "global.gx")[0], 100, places=3)
        self.assertEqual(values(out, "global.joined"), [2 * n0])
        self.assertEqual(values(out, "global.gone"), [0])
        # The slots freed by joining (1) and deleting (2) are taken again.
        self.assertEqual(values(out, "global.g3"), [1])
        self.assertEqual(values(out, "global.g4"), [2])
        self.assertEqual(values(out, "global.flags"), [12])
        self.assertAlmostEqual(values(out, "global.radius")[0], 10, places=3)

    def test_a_group_past_the_particle_limit_is_refused(self):
        # 100,000 x 100,000 px at radius 1 px would be some 4.4e9 particles.
        create = (call("physics_particle_set_radius", 1)
                  + call("physics_particle_group_begin", 0, 0, 0, 0, 0, 0, 0, 0, WHITE, 1, 1, 0)
                  + call("physics_particle_group_box", 50000, 50000) + call("physics_particle_group_end"))
        code, out, err = run(controller_game(create))
        self.assertEqual(code, 1, out + err)
        self.assertIn("physics_particle_group_end: a physics world holds at most 1000000 particles", err)

    def test_drawing(self):
        def surface(lines):
            return (call("surface_create", 240, 240, keep="s") + call("surface_set_target", "global.s")
                    + call("draw_clear", 0) + lines + call("surface_reset_target"))
        pixel = lambda variable, x, y: kept(variable, "surface_getpixel", "global.s", x, y)  # noqa: E731
        cases = [
            # (label, Create lines, Draw call, {pixel (x, y): drawn})
            # Mask 0 draws the flags-0 particle at (0, 0) only; mask 1 both.
            ("mask 0", particle(0, 0) + particle(40, 0, flags=1), ("physics_particle_draw", 0, 0, 0, 0),
             {(8, 8): True, (48, 8): False}),
            ("mask 1", particle(0, 0) + particle(40, 0, flags=1), ("physics_particle_draw", 1, 0, 0, 0),
             {(8, 8): True, (48, 8): True}),
            # Category 3 only.
            ("category", particle(0, 0, category=2) + particle(40, 0, category=3),
             ("physics_particle_draw", 0, 3, 0, 0),
             {(8, 8): False, (48, 8): True}),
            # Twice the scale covers 32 pixels.
            ("ext scaled", particle(0, 0), ("physics_particle_draw_ext", 0, 0, 0, 0, 2, 2, 0, WHITE, 1),
             {(24, 24): True, (40, 40): False}),
            # 67 x 67 particles 3 pixels apart from (20, 20): more than one batch request holds; the
            # last ones (drawn from the second request) reach (234, 234).
            ("3,000 particles", call("physics_particle_set_radius", 2)
             + call("physics_particle_group_begin", 0, 0, 119, 119, 0, 0, 0, 0, WHITE, 1, 1, 0)
             + call("physics_particle_group_box", 99, 99) + call("physics_particle_group_end"),
             ("physics_particle_draw", 0, 0, 0, 0), {(230, 230): True, (10, 10): False, (120, 120): True}),
        ]
        for label, create, draw, expected in cases:
            with self.subTest(label):
                lines = (surface(call(*draw)) + kept("count", "physics_particle_count")
                         + "".join(pixel("p%d_%d" % xy, *xy) for xy in expected) + END)
                code, out, err = run(controller_game(create, draw=lines, frames=5))
                self.assertEqual(code, 0, out + err)
                if label.startswith("3,000"):
                    self.assertGreater(values(out, "global.count")[0], 3000)
                for (x, y), drawn in expected.items():
                    got = values(out, "global.p%d_%d" % (x, y))[0]
                    self.assertEqual(got != 0, drawn, (x, y, got))


if __name__ == "__main__":
    unittest.main()
