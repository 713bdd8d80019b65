"""Physics joints in builder-made games run by the real runner offscreen: gear joints and what
deleting the joints they use does, and the arguments refused before the physics library would stop
the program."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_physics import values  # noqa: E402
from test_physics_joints import BOB1, BOB2, call, first_bob, joint_game, run, show  # noqa: E402
from test_transitions import say  # noqa: E402


class PhysicsJointCheckTest(unittest.TestCase):
    def test_gear_joints(self):
        revolutes = (call("physics_joint_revolute_create", 0, BOB1, 100, 100, 0, 0, "b:0", 0, 0, "b:0", "b:0",
                          keep="r1")
                     + call("physics_joint_revolute_create", 0, BOB2, 140, 100, 0, 0, "b:0", 0, 0, "b:0", "b:0",
                            keep="r2")
                     + call("physics_joint_distance_create", 0, BOB2, 100, 50, 140, 100, "b:0", keep="d"))
        gear = call("physics_joint_gear_create", BOB1, BOB2, "global.r1", "global.r2", 1, keep="g")
        spin = first_bob(call("physics_apply_angular_impulse", 1))
        angles = ("  callc physics_joint_get_value global.r1 8\n  pop.v.v global.a1\n" + show("global.a1")
                  + "  callc physics_joint_get_value global.r2 8\n  pop.v.v global.a2\n" + show("global.a2"))
        destroy = first_bob("  callc instance_destroy\n  popz.v\n", BOB2)
        cases = [
            # (label, Room Start lines, End Step lines, frames, exit code, message, bob Step lines)
            # The gear turns the second wheel against the first.
            ("geared", revolutes + gear, angles, 10, 0, None, ""),
            # A gear needs revolute or prismatic joints: -1 and nothing made.
            ("not geared", revolutes + call("physics_joint_gear_create", BOB1, BOB2, "global.r1", "global.d", 1,
                                            keep="g") + show("global.g"), "", 1, 0, None, ""),
            # Deleting a joint the gear uses deletes the gear first; the world steps on without it.
            ("joint deleted", revolutes + gear + call("physics_joint_delete", "global.r1"),
             say("stepped") + "  callc physics_joint_get_value global.g 0\n  popz.v\n", 3, 1,
             "A joint does not exist", ""),
            # So does destroying a body whose joint the gear uses (in the first Step).
            ("body destroyed", revolutes + gear, "  push.v global.frames\n  push.d 2\n  set.d.v lt\n  bt wait\n"
             + say("stepped") + "  callc physics_joint_get_value global.g 0\n  popz.v\nwait:\n", 4, 1,
             "A joint does not exist", destroy),
        ]
        for label, create, end_step, frames, exit_code, message, bob_step in cases:
            with self.subTest(label):
                code, out, err = run(joint_game(create, end_step, frames=frames, bobs=2, gravity_y=0.0,
                                                bob_start=spin, bob_step=bob_step))
                self.assertEqual(code, exit_code, out + err)
                self.assertNotIn("ERROR: AddressSanitizer", err)
                if message:
                    self.assertIn("stepped", out)
                    self.assertIn(message, err)
                if label == "geared":
                    a1, a2 = values(out, "global.a1")[-1], values(out, "global.a2")[-1]
                    self.assertGreater(abs(a1), 0.05, out)
                    self.assertAlmostEqual(a1, -a2, delta=0.01)
                if label == "not geared":
                    self.assertEqual(values(out, "global.g"), [-1.0])

    def test_refused_arguments(self):
        cases = [
            # (label, Room Start lines, message)
            ("pulley ratio 0", call("physics_joint_pulley_create", 0, BOB1, 100, 0, 140, 0, 0, 0, 0, 0, 0, "b:0"),
             "physics_joint_pulley_create() :: the ratio must be above 0"),
            ("revolute limits", call("physics_joint_revolute_create", 0, BOB1, 100, 75, 45, -45, "b:1", 0, 0,
                                     "b:0", "b:0"),
             "physics_joint_revolute_create() :: the lower limit must not be above the upper limit"),
            ("prismatic limits", call("physics_joint_prismatic_create", 0, BOB1, 100, 75, 0, 1, 10, -10, "b:1",
                                      0, 0, "b:0", "b:0"),
             "physics_joint_prismatic_create() :: the lower limit must not be above the upper limit"),
            ("friction maxima", call("physics_joint_friction_create", 0, BOB1, 100, 75, -1, 0, "b:0"),
             "physics_joint_friction_create() :: the maximum force and torque must not be negative"),
            ("set limits", call("physics_joint_revolute_create", 0, BOB1, 100, 75, -45, 45, "b:1", 0, 0, "b:0",
                                "b:0", keep="j") + call("physics_joint_set_value", "global.j", 19, 90),
             "physics_joint_set_value() :: the lower limit must not be above the upper limit"),
            ("one body twice", call("physics_joint_distance_create", BOB1, BOB1, 100, 50, 100, 100, "b:0"),
             "physics_joint_distance_create() :: the two instances must have different bodies"),
            ("not finite", call("physics_joint_distance_create", 0, BOB1, "nan", 50, 100, 100, "b:0"),
             "physics_joint_distance_create() :: argument 2 is not a finite number"),
            ("no instance", call("physics_joint_distance_create", 12345678, BOB1, 100, 50, 100, 100, "b:0"),
             "Unable to find instance: 12345678"),
            # The controller has no body.
            ("no body", call("physics_joint_rope_create", 0, -1, 100, 50, 100, 100, 60, "b:0"),
             "physics_rope_distance_create: An instance does not have an associated physics representation"),
            ("gear without joints", call("physics_joint_gear_create", BOB1, 0, 5, 6, 1),
             "A joint does not exist"),
            ("no joint", call("physics_joint_enable_motor", 77, "b:1"), "A joint does not exist"),
        ]
        for label, create, message in cases:
            with self.subTest(label):
                code, out, err = run(joint_game(create, ""))
                # A runtime error ends the game; the library never stops the program.
                self.assertEqual(code, 1, out + err)
                self.assertIn(message, err)
                self.assertNotIn("Assertion", err)
                self.assertNotIn("Physics", err.partition("LeakSanitizer")[2])


if __name__ == "__main__":
    unittest.main()
