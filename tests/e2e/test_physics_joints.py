"""Physics joints in builder-made games run by the real runner offscreen: a rope never lets its
bodies part further than its length, the property table of each kind with its reads and writes, the
reaction force and a motor. Gear joints and refused arguments: test_physics_joint_checks.py."""
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import temp_dir  # noqa: E402
from test_physics import (CREATE, END, END_STEP, STEP, add_body, physics, physics_game, place,  # noqa: E402
                          show, values)
from test_transitions import run_game  # noqa: E402

SCALE = 0.1
# A circle of 8 pixels at 0.1 metres per pixel, density 1.
BOB_MASS = 3.1415927 * 0.8 * 0.8
OTHER_EVENT, ROOM_START = 7, 4


def after_frames(frames):
    """Assembly lines that count the frames in global.frames and end the game after the given one."""
    return ("  push.v global.frames\n  push.d 1\n  add.d.v\n  pop.v.v global.frames\n"
            "  push.v global.frames\n  push.d %d\n  set.d.v lt\n  bt more\n" % frames + END + "more:\n")


def first_bob(lines, bob=None):
    """Bob lines that only the first bob (or the given one) runs."""
    return "  push.v self.id\n  push.d %d\n  set.d.v eq\n  bf notme\n%snotme:\n" % (bob or BOB1, lines)


def joint_game(create, end_step, frames=1, bobs=1, gravity_y=10.0, bob_start="", bob_step="", bob_end=""):
    """A static anchor box at (100, 50) (object 0) and dynamic bobs (circles of radius 8, object 1)
    at (100, 100), (140, 100) ...; create runs in the Room Start event of a plain controller (object
    2) created last, after the bobs' Room Start (bob_start); end_step runs in the controller's End
    Step, after the bobs' (bob_end); the game ends after the frames."""
    game = physics_game(60, gravity_y=gravity_y)
    game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
    anchor = add_body(game, "obj_anchor", {(4, 1): ""},
                      physics(density=0, shape=1, points=((-8, -8), (8, -8), (8, 8), (-8, 8))))
    bob = add_body(game, "obj_bob", {(4, 0): "", (OTHER_EVENT, ROOM_START): bob_start, (STEP, 0): bob_step,
                                     (STEP, END_STEP): bob_end})
    control = game.add_object("obj_control", {
        (CREATE, 0): "  callc game_set_speed 60 0\n  popz.v\n",
        (OTHER_EVENT, ROOM_START): create,
        (STEP, END_STEP): end_step + after_frames(frames)})
    place(game, "rm_joints", [(anchor, 100, 50)] + [(bob, 100 + 40 * i, 100) for i in range(bobs)]
          + [(control, 0, 0)])
    return game


def run(game):
    with temp_dir() as d:
        code, out, err, _ = run_game(game.build(d), d, [])
    return code, out, err


def call(name, *args, keep=None):
    """The built-in called with the arguments; its result kept in global.<keep> or dropped."""
    line = "  callc %s %s\n" % (name, " ".join(str(a) for a in args))
    return line + ("  pop.v.v global.%s\n" % keep if keep else "  popz.v\n")


BOB1, BOB2 = 100002, 100003


class PhysicsJointTest(unittest.TestCase):
    def test_a_rope_never_exceeds_its_length(self):
        # A rope of 60 pixels from the anchor to the bob 50 pixels below it; the bob is kicked
        # sideways and swings for 120 frames.
        create = call("physics_joint_rope_create", 0, BOB1, 100, 50, 100, 100, 60, "b:0", keep="j")
        code, out, err = run(joint_game(create, "", frames=120, bob_start=call("physics_apply_impulse", 100, 100, 3, 0),
                                        bob_end=show("self.x") + show("self.y")))
        self.assertEqual(code, 0, out + err)
        xs, ys = values(out, "self.x"), values(out, "self.y")
        self.assertEqual(len(xs), 120, out)
        lengths = [math.hypot(x - 100, y - 50) for x, y in zip(xs, ys)]
        self.assertLess(max(lengths), 60 + 0.5, lengths)
        # The rope went taut: it held the bob, which a free fall would have taken far below.
        self.assertGreater(max(lengths), 59.0, lengths)
        self.assertLess(max(ys), 111.0, ys)

    def test_properties_of_each_kind(self):
        b = "b:0"
        kinds = [
            # (kind, the creation call after the two instances, {property: expected})
            ("distance", ("physics_joint_distance_create", 100, 50, 100, 100, b),
             {0: 100, 1: 50, 2: 100, 3: 100, 15: 50, 7: 0, 16: 0, 17: 0, 18: 0, 22: 0}),
            ("rope", ("physics_joint_rope_create", 100, 50, 100, 100, 70, b), {22: 70, 15: 0, 3: 100}),
            ("revolute", ("physics_joint_revolute_create", 100, 75, -45, 45, "b:1", 10, 2, "b:1", b),
             {19: -45, 20: 45, 21: 1, 7: 2, 10: 10, 0: 100, 1: 75}),
            ("prismatic", ("physics_joint_prismatic_create", 100, 75, 0, 1, -10, 20, "b:1", 7, 3, "b:0", b),
             {7: 3, 14: 7, 11: 0, 19: 0}),
            # Ground anchors above each body; the local anchors at the bodies' origins.
            ("pulley", ("physics_joint_pulley_create", 100, 0, 60, 0, 0, 0, 0, 0, 2, b),
             {15: 50, 16: math.hypot(40, 100), 0: 100, 1: 50, 2: 100, 3: 100}),
            ("wheel", ("physics_joint_wheel_create", 100, 100, 0, 1, "b:1", 5, 4, 3, 0.7, b),
             {7: 4, 10: 5, 17: 0.7, 18: 3, 11: 0}),
            # The reference angle is stored turned the library's way, in radians.
            ("weld", ("physics_joint_weld_create", 100, 75, 30, 4, 0.5, b),
             {8: -30 * math.pi / 180, 17: 0.5, 18: 4}),
            ("friction", ("physics_joint_friction_create", 100, 75, 5, 2, b), {24: 5, 23: 2, 7: 0}),
        ]
        for kind, (name, *args), expected in kinds:
            with self.subTest(kind):
                end_step = "".join("  callc physics_joint_get_value global.j %d\n  pop.v.v global.v%d\n" % (p, p)
                                   + show("global.v%d" % p) for p in expected)
                code, out, err = run(joint_game(call(name, 0, BOB1, *args, keep="j"), end_step, bobs=2,
                                                gravity_y=0.0))
                self.assertEqual(code, 0, out + err)
                for p, value in expected.items():
                    self.assertAlmostEqual(values(out, "global.v%d" % p)[0], value, places=3, msg=(kind, p))

    def test_property_writes(self):
        cases = [
            # (label, creation call, writes [(property, value)], reads {property: expected})
            # A distance joint's length is written in metres and read in pixels.
            ("distance length", ("physics_joint_distance_create", 100, 50, 100, 100, "b:0"), [(15, 100)],
             {15: 100 / SCALE}),
            # A property the kind does not have stays 0.
            ("distance motor speed", ("physics_joint_distance_create", 100, 50, 100, 100, "b:0"), [(7, 5)],
             {7: 0}),
            ("revolute limits", ("physics_joint_revolute_create", 100, 75, -45, 45, "b:1", 0, 0, "b:0", "b:0"),
             [(19, -10), (20, 80), (21, 0), (7, 3), (10, 9)], {19: -10, 20: 80, 21: 0, 7: 3, 10: 9}),
            ("rope length", ("physics_joint_rope_create", 100, 50, 100, 100, 70, "b:0"), [(22, 4)],
             {22: 4 / SCALE}),
            ("weld spring", ("physics_joint_weld_create", 100, 75, 0, 0, 0, "b:0"), [(18, 2), (17, 0.25)],
             {18: 2, 17: 0.25}),
            ("friction maxima", ("physics_joint_friction_create", 100, 75, 5, 2, "b:0"), [(23, 8), (24, 9)],
             {23: 8, 24: 9}),
        ]
        for label, (name, *args), writes, reads in cases:
            with self.subTest(label):
                create = call(name, 0, BOB1, *args, keep="j") + "".join(
                    call("physics_joint_set_value", "global.j", p, v) for p, v in writes)
                end_step = "".join("  callc physics_joint_get_value global.j %d\n  pop.v.v global.v%d\n" % (p, p)
                                   + show("global.v%d" % p) for p in reads)
                code, out, err = run(joint_game(create, end_step, bobs=2, gravity_y=0.0))
                self.assertEqual(code, 0, out + err)
                for p, value in reads.items():
                    self.assertAlmostEqual(values(out, "global.v%d" % p)[0], value, places=3, msg=(label, p))

    def test_reaction_force_of_a_hanging_bob_is_its_weight(self):
        # A rod holds the bob still under gravity 10: the joint pulls it up with its weight, a force
        # (the impulse of a step over the step's time).
        create = call("physics_joint_distance_create", 0, BOB1, 100, 50, 100, 100, "b:0", keep="j")
        end_step = ("  callc physics_joint_get_value global.j 5\n  pop.v.v global.fy\n" + show("global.fy")
                    + "  callc physics_joint_get_value global.j 4\n  pop.v.v global.fx\n" + show("global.fx"))
        code, out, err = run(joint_game(create, end_step, frames=5))
        self.assertEqual(code, 0, out + err)
        self.assertAlmostEqual(values(out, "global.fy")[-1], -BOB_MASS * 10, delta=0.05 * BOB_MASS * 10)
        self.assertAlmostEqual(values(out, "global.fx")[-1], 0.0, delta=0.01)

    def test_motor_turns_a_revolute_joint(self):
        # A motor of speed 2 radians per second, enabled after creation, turns the bob about its centre.
        create = (call("physics_joint_revolute_create", 0, BOB1, 100, 100, 0, 0, "b:0", 1000, 2, "b:0", "b:0",
                       keep="j") + call("physics_joint_enable_motor", "global.j", "b:1"))
        end_step = ("  callc physics_joint_get_value global.j 8\n  pop.v.v global.a\n" + show("global.a"))
        code, out, err = run(joint_game(create, end_step, frames=30, gravity_y=0.0))
        self.assertEqual(code, 0, out + err)
        self.assertAlmostEqual(values(out, "global.a")[-1], 2 * 30 / 60, delta=0.02)


if __name__ == "__main__":
    unittest.main()
