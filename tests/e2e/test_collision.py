"""Collision events in builder-made games run by the real runner offscreen. The test module's global
code installs the sprites (a 16 x 16 box and an 8 x 8 precise mask set only on its diagonal); a clock
object prints every instance's place at the end of each step and closes the window after the third."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import TEST_MODULE_CODE, build_game, run_test_runner, temp_dir  # noqa: E402

BOX, PRECISE = 0, 1


def collider(name, sprite, collides_with, on_collision="qxl_Object_obj_collider_event", create=None,
             solid=False):
    """An object with the sprite and a Collision event for each object index in collides_with."""
    events = [{"type": 4, "number": other, "code": on_collision} for other in collides_with]
    if create is not None:
        events.append({"type": 0, "number": 0, "code": create})
    # The module makes the sprites: an index given as a text is written as stored.
    return {"name": name, "sprite": str(sprite), "solid": solid, "events": events}


def run_collision_game(objects, placed, compatibility=False):
    """Runs a game of the objects (the clock is added last) with instances placed at
    [(object index, x, y)]; returns the printed lines of each step: the collision lines, then the
    end-of-step places, as (collisions, {object: (x, y)})."""
    clock = len(objects)
    objects = objects + [{"name": "obj_clock", "events": [
        {"type": 3, "number": 2, "code": "qxl_Object_obj_clock_EndStep"}]}]
    instances = [{"object": o, "x": x, "y": y, "id": 100001 + n} for n, (o, x, y) in enumerate(placed)]
    instances.append({"object": clock, "x": 0, "y": 0, "id": 100001 + len(placed)})
    init = "qxl_GlobalScript_collision_compat" if compatibility else "qxl_GlobalScript_collision_init"
    with temp_dir() as d:
        game = build_game(d, {
            "version": 15, "header": {"project": "Collision", "room_order": [0]}, "code": TEST_MODULE_CODE,
            "globals": [init], "objects": objects,
            "rooms": [{"name": "rm_collision", "instances": instances}]})
        code, out, err = run_test_runner(["-game", game], cwd=d)
    if code != 0:
        raise AssertionError(out + err)
    steps, collisions = [], []
    for line in out.splitlines():
        if line.startswith("collision "):
            collisions.append(line)
        elif line.startswith("end step "):
            steps.append((collisions, {}))
            collisions = []
        elif " at " in line and steps and not line.startswith("collision"):
            name, place = line.split(" at ")
            steps[-1][1][name] = tuple(float(v) for v in place.split(","))
    return steps


class CollisionEventTest(unittest.TestCase):
    def test_two_overlapping_instances_get_one_event_each_every_step(self):
        steps = run_collision_game(
            [collider("obj_a", BOX, [1]), collider("obj_b", BOX, [0])], [(0, 0, 0), (1, 8, 0)])
        self.assertEqual(len(steps), 3)
        for n, (collisions, places) in enumerate(steps, 1):
            self.assertEqual(sorted(collisions), ["collision obj_a with obj_b at 0,0",
                                                  "collision obj_b with obj_a at 8,0"], "step %d" % n)
            self.assertEqual(places, {"obj_a": (0, 0), "obj_b": (8, 0)})

    def test_a_solid_pair_goes_back_before_its_events(self):
        # The mover comes from x 4 to x 6 by hspeed 2 and meets the wall at x 20 (its box reaches 22).
        # Each row: compatibility convention, the mover's Collision event, where the mover is at the
        # end of the first step.
        cases = [
            (False, "qxl_Object_obj_collider_event", 4),
            (False, "qxl_Object_obj_collider_bounce", 4),
            # Re-advanced by its speeds: still meeting the wall, so back again.
            (True, "qxl_Object_obj_collider_event", 4),
            # Re-advanced by the speed its event reversed: clear of the wall, so it stays.
            (True, "qxl_Object_obj_collider_bounce", 2),
        ]
        for compatibility, on_collision, x_after in cases:
            with self.subTest(compatibility=compatibility, event=on_collision):
                steps = run_collision_game(
                    [collider("obj_mover", BOX, [1], on_collision, create="qxl_Object_obj_right_Create_0"),
                     collider("obj_wall", BOX, [0], solid=True)],
                    [(0, 4, 0), (1, 20, 0)], compatibility)
                collisions, places = steps[0]
                # Both events see the pair back at its previous places.
                self.assertEqual(sorted(collisions), ["collision obj_mover with obj_wall at 4,0",
                                                      "collision obj_wall with obj_mover at 20,0"])
                self.assertEqual(places, {"obj_mover": (x_after, 0), "obj_wall": (20, 0)})

    def test_precise_masks_meet_only_on_set_pixels(self):
        # obj_q's diagonal runs one pixel right of obj_p's and moves down a pixel a step: in the
        # second step the diagonals coincide; before and after, the boxes overlap on clear pixels.
        for compatibility in (False, True):
            with self.subTest(compatibility=compatibility):
                steps = run_collision_game(
                    [collider("obj_p", PRECISE, [1]),
                     collider("obj_q", PRECISE, [0], create="qxl_Object_obj_down_Create_0")],
                    [(0, 0, 0), (1, 1, -1)], compatibility)
                self.assertEqual([places["obj_q"] for _, places in steps], [(1, 0), (1, 1), (1, 2)])
                self.assertEqual([sorted(collisions) for collisions, _ in steps],
                                 [[], ["collision obj_p with obj_q at 0,0",
                                       "collision obj_q with obj_p at 1,1"], []])


if __name__ == "__main__":
    unittest.main()
