"""Physics particles acting on each other, in builder-made games run by the real runner offscreen:
a liquid settles flat with its particles apart, an elastic box recovers its shape, a rigid group
tumbles as one, powder heaps where water lies flat, a barrier holds a liquid, and a light box floats
on water where a heavy one sinks. Every particle's position is read back each frame through
physics_particle_get_data."""
import base64
import itertools
import math
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_physics import CREATE, END_STEP, STEP, add_body, physics, physics_game, place, show, values  # noqa: E402
from test_physics_joints import after_frames, call, run  # noqa: E402
from test_transitions import say  # noqa: E402

WHITE = 0xFFFFFF
WATER, WALL, ELASTIC, POWDER, BARRIER = 0, 4, 16, 64, 1024
RIGID = 2
# The box the particles fall into (pixels, y down): inside 0 <= x <= 200, floor at y = 200, walls
# up to y = -400.
FLOOR_Y = 200


def slab(x0, y0, x1, y1):
    """A static polygon body block from (x0, y0) to (x1, y1), placed at (x0, y0)."""
    return physics(density=0, shape=1, points=((0, 0), (x1 - x0, 0), (x1 - x0, y1 - y0), (0, y1 - y0)))


BOX_SLABS = [(-10, 200, 210, 210), (-10, -400, 0, 210), (200, -400, 210, 210)]


def group(flags, x, y, half_width, half_height, group_flags=0, angle=0, keep="g"):
    """Lines that make a box group of the flags centred at (x, y) (angle in degrees)."""
    return (call("physics_particle_group_begin", flags, group_flags, x, y, angle, 0, 0, 0, WHITE, 1, 1, 0)
            + call("physics_particle_group_box", half_width, half_height)
            + call("physics_particle_group_end", keep=keep))


def positions():
    """Lines that print the particle count, then 'positions' and the base64 of every particle's
    position (two f32 each)."""
    return (call("buffer_create", 8, 1, 1, keep="pb") + call("physics_particle_get_data", "global.pb", 2)
            + call("buffer_get_size", "global.pb", keep="psize")
            + call("buffer_base64_encode", "global.pb", 0, "global.psize", keep="ps")
            + call("physics_particle_count", keep="pn") + show("global.pn")
            + say("positions") + "  callc show_debug_message global.ps\n  popz.v\n"
            + call("buffer_delete", "global.pb"))


def frames_of(out):
    """The positions printed each frame: a list of [(x, y)] lists."""
    lines = out.splitlines()
    counts, found = iter(values(out, "global.pn")), []
    for n, line in enumerate(lines[:-1]):
        if line != "positions":
            continue
        count = int(next(counts))
        raw = base64.b64decode(lines[n + 1])[:8 * count]
        flat = struct.unpack("<%df" % (2 * count), raw)
        found.append(list(zip(flat[0::2], flat[1::2])))
    return found


def flow_game(create, radius, frames, end_step="", slabs=BOX_SLABS, bodies=()):
    """A physics room (0.1 m a pixel, gravity 10 m/s^2) with the static slabs and the bodies
    [(object maker, x, y)]; a controller sets the particle radius and runs create in its Create
    event, and prints every particle's position (then end_step) at the end of each step."""
    game = physics_game(60, gravity_y=10.0)
    game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
    placed = []
    for n, (x0, y0, x1, y1) in enumerate(slabs):
        placed.append((add_body(game, "obj_slab%d" % n, {}, slab(x0, y0, x1, y1)), x0, y0))
    for make, x, y in bodies:
        placed.append((make(game), x, y))
    ctrl = game.add_object("obj_ctrl", {
        (CREATE, 0): call("physics_particle_set_radius", radius) + create,
        (STEP, END_STEP): positions() + end_step + after_frames(frames)})
    place(game, "rm_flow", placed + [(ctrl, 0, 0)])
    return game


def closest(points):
    return min(math.dist(a, b) for a, b in itertools.combinations(points, 2))


def shape_change(before, after):
    """The largest change of a distance between two particles, as a part of what it was."""
    worst = 0.0
    for i, j in itertools.combinations(range(len(before)), 2):
        was = math.dist(before[i], before[j])
        worst = max(worst, abs(math.dist(after[i], after[j]) - was) / was)
    return worst


class PhysicsParticleFlowTest(unittest.TestCase):
    def run_flow(self, game):
        code, out, err = run(game)
        self.assertEqual(code, 0, out[-2000:] + err[-2000:])
        self.assertNotIn("runtime error", err)
        return out

    def test_a_poured_liquid_settles_flat_with_its_particles_apart(self):
        # Some 200 particles of radius 4 px poured as a block into the box; ten seconds later no two are
        # closer than half a diameter and the highest and lowest of the surface (the top particle
        # of each column a diameter wide) lie within two diameters.
        radius = 4
        out = self.run_flow(flow_game(group(WATER, 100, 140, 60, 30), radius, 600))
        last = frames_of(out)[-1]
        self.assertGreater(len(last), 180)
        self.assertGreater(closest(last), radius)
        tops = {}
        for x, y in last:
            column = int(x // (2 * radius))
            tops[column] = min(tops.get(column, y), y)
        self.assertLess(max(tops.values()) - min(tops.values()), 4 * radius, sorted(tops.items()))
        for x, y in last:
            self.assertTrue(0 < x < 200 and y < FLOOR_Y, (x, y))

    def test_an_elastic_box_deforms_and_recovers_its_shape(self):
        out = self.run_flow(flow_game(group(ELASTIC, 100, 160, 18, 18), 4, 600))
        frames = frames_of(out)
        # The first frame's positions are those after one step of free fall: the box's shape.
        rest = frames[0]
        worst = max(shape_change(rest, f) for f in frames[::5])
        self.assertGreater(worst, 0.1)
        self.assertLess(shape_change(rest, frames[-1]), 0.1)
        self.assertGreater(min(y for _, y in frames[-1]), 150)

    def test_a_rigid_group_falls_and_tumbles_as_one(self):
        angle = call("physics_particle_group_get_angle", "global.g", keep="angle") + show("global.angle")
        out = self.run_flow(flow_game(group(WATER, 100, 140, 20, 10, group_flags=RIGID, angle=30), 4, 240,
                                      end_step=angle))
        frames = frames_of(out)
        rest = frames[0]
        for f in frames:
            self.assertLess(shape_change(rest, f), 0.01)
        # It landed (its lowest particle near the floor) and turned from its -30 degrees.
        self.assertGreater(max(y for _, y in frames[-1]), FLOOR_Y - 5)
        turns = values(out, "global.angle")
        self.assertGreater(max(abs(a - turns[0]) for a in turns), 15)

    def test_powder_heaps_where_water_lies_flat(self):
        heights = {}
        for flags in (POWDER, WATER):
            with self.subTest(flags=flags):
                last = frames_of(self.run_flow(flow_game(group(flags, 100, 170, 20, 20), 4, 600)))[-1]
                xs, ys = [x for x, _ in last], [y for _, y in last]
                heights[flags] = FLOOR_Y - min(ys)
                if flags == POWDER:
                    # At an angle: higher than a quarter of its half width, and not spread wall to wall.
                    self.assertGreater(heights[flags], (max(xs) - min(xs)) / 8)
                    self.assertLess(max(xs) - min(xs), 190)
        self.assertGreater(heights[POWDER], 2 * heights[WATER])

    def test_a_barrier_holds_a_liquid(self):
        # A line of particles from below the floor up to y = -90, at x = 100, holds a liquid of
        # radius 2 px beside it; a line of wall particles alone lets some through.
        for flags, holds in ((BARRIER | WALL, True), (WALL, False)):
            with self.subTest(flags=flags):
                create = (group(flags, 100, 55, 0.1, 150, keep="line")
                          + call("physics_particle_group_count", "global.line", keep="ln") + show("global.ln")
                          + group(WATER, 50, 155, 30, 40))
                out = self.run_flow(flow_game(create, 2, 600))
                line = int(values(out, "global.ln")[0])
                # The line's particles come first.
                crossed = max(sum(1 for x, _ in f[line:] if x > 100) for f in frames_of(out))
                self.assertEqual(crossed == 0, holds, crossed)

    def test_a_light_box_floats_on_water_where_a_heavy_one_sinks(self):
        # A 40 x 20 px dynamic box dropped onto a pool some 60 px deep.
        for density, floats in ((0.3, True), (5.0, False)):
            with self.subTest(density=density):
                def box(game, density=density):
                    return add_body(game, "obj_float", {(STEP, END_STEP): show("self.y")},
                                    physics(density=density, shape=1, points=((0, 0), (40, 0), (40, 20), (0, 20))))
                out = self.run_flow(flow_game(group(WATER, 100, 165, 96, 30), 4, 420, bodies=[(box, 80, 60)]))
                surface = min(y for _, y in frames_of(out)[-1])
                top = values(out, "self.y")[-1]
                if floats:
                    # Its top stays above the water's surface, its bottom below it.
                    self.assertLess(top, surface, surface)
                    self.assertGreater(top + 20, surface)
                else:
                    self.assertGreater(top + 20, FLOOR_Y - 10)


if __name__ == "__main__":
    unittest.main()
