"""Vector sprites in a builder-made game run by the real runner offscreen: a kind-1 sprite of the
game file (a red square, a green triangle, and a blue square clipped by a mask to the top-left
quarter) and the same shapes written by the test as a .vvs file for sprite_add, drawn with
draw_sprite and draw_sprite_ext and read back with draw_getpixel_ext. The expected pixels come
from the test's own rasterisation of the triangles (pixel centres, away from edges); a damaged
.vvs file is refused with -1."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, temp_dir  # noqa: E402
from test_instance_builtins import call, show  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, run_game, say  # noqa: E402

RED, GREEN, BLUE = 0xFF0000FF, 0xFF00FF00, 0xFFFF0000

# Shapes in pixels: (colour, triangles as three (x, y) corners).
SQUARE = [((0, 0), (16, 0), (16, 16)), ((0, 0), (16, 16), (0, 16))]
TRIANGLE = [((20, 2), (30, 2), (20, 12))]
CLIPPED = [((0, 0), (16, 0), (16, 16)), ((0, 0), (16, 16), (0, 16))]
MASK = [((0, 0), (8, 0), (8, 8)), ((0, 0), (8, 8), (0, 8))]
# Display items in order: (shape index, depth, clip depth, x offset in pixels).
SHAPES = [(RED, SQUARE), (GREEN, TRIANGLE), (BLUE, CLIPPED), (0xFFFFFFFF, MASK)]
ITEMS = [(0, 1, 0, 0), (1, 2, 0, 0), (3, 3, 4, 40), (2, 4, 0, 40)]


def shape_json(colour, triangles):
    points, indices = [], []
    for tri in triangles:
        for x, y in tri:
            indices.append(len(points) // 2)
            points += [x * 20, y * 20]
    subshape = {"fill": 0, "fill_points": points, "fill_triangles": indices}
    return {"type": 1, "groups": [{"fills": [{"type": 1, "colour": colour}], "subshapes": [subshape]}]}


def vector_json():
    items = [{"shape": s, "depth": d, "clip_depth": c, "matrix": [1, 0, dx * 20, 0, 1, 0]}
             for s, d, c, dx in ITEMS]
    return {"version": 8, "items": [shape_json(c, t) for c, t in SHAPES],
            "bounds": [0, 1120, 0, 320], "frames": [{"bounds": [0, 1120, 0, 320], "items": items}]}


def vvs_bytes():
    """The same block as the builder writes, packed here for the .vvs file."""
    out = [struct.pack("<II", 0x80000000, 8), struct.pack("<I", len(SHAPES))]
    for i, (colour, triangles) in enumerate(SHAPES):
        points, indices = [], []
        for tri in triangles:
            for x, y in tri:
                indices.append(len(points) // 2)
                points += [x * 20.0, y * 20.0]
        out.append(struct.pack("<II4iI", 1, i, 0, 0, 0, 0, 1))
        out.append(struct.pack("<IIIII", 1, 0, 1, 1, colour))
        n, t = len(points) // 2, len(indices) // 3
        out.append(struct.pack("<3i9I", 0, 0, -1, n, 0, t, 0, 0, 0, 0, 0, 0))
        out.append(struct.pack("<%df" % len(points), *points))
        out.append(struct.pack("<%dI" % len(indices), *indices))
    out.append(struct.pack("<II4fIII", 0, 1, 0, 1120, 0, 320, 0, 0, 0))
    out.append(struct.pack("<I4f", len(ITEMS), 0, 1120, 0, 320))
    for s, d, c, dx in ITEMS:
        out.append(struct.pack("<4i", 1, s, d, c) + struct.pack("<4i", 256, 256, 256, 256)
                   + struct.pack("<4i", 0, 0, 0, 0) + struct.pack("<4f", 0, 0, 0, 0)
                   + struct.pack("<6f", 1, 0, dx * 20, 0, 1, 0) + bytes(12))
    return b"".join(out)


def inside(tri, px, py, margin=1.0):
    """Whether (px, py) lies inside the triangle at least `margin` from each edge; None when it is
    within the margin of an edge (the rasteriser may go either way there)."""
    sign = None
    for i in range(3):
        (x0, y0), (x1, y1) = tri[i], tri[(i + 1) % 3]
        ex, ey = x1 - x0, y1 - y0
        d = (ex * (py - y0) - ey * (px - x0)) / (ex * ex + ey * ey) ** 0.5
        if abs(d) < margin:
            return None
        s = d > 0
        if sign is None:
            sign = s
        elif s != sign:
            return False
    return True


def expected_pixel(px, py, ox, oy, scale):
    """The colour at window pixel (px, py) of the sprite drawn at (ox, oy) scaled, from the items in
    order with the mask clipping the item after it; None near an edge."""
    x, y = (px + 0.5 - ox) / scale, (py + 0.5 - oy) / scale
    colour = 0
    for s, _, clip, dx in ITEMS:
        if clip:
            continue
        tris = SHAPES[s][1]
        hits = [inside(t, x - dx, y) for t in tris]
        if None in hits and True not in hits:
            return None
        if True in hits:
            if s == 2:
                mask = [inside(t, x - 40, y) for t in MASK]
                if None in mask and True not in mask:
                    return None
                if True not in mask:
                    continue
            colour = SHAPES[s][0]
    return colour


# Where each copy is drawn: (label, sprite source, x, y, scale, the window area it covers as
# left, top, right, bottom, the probe step).
DRAWN = [("game file", "i:0", 4, 4, 1, (0, 0, 64, 24), 3), ("vvs scaled", "global.vvs", 4, 30, 2, (0, 28, 124, 66), 4)]


def probes():
    """(label, x, y, colour) of every probe pixel whose colour the shapes decide."""
    out = []
    for label, _, ox, oy, scale, (left, top, right, bottom), step in DRAWN:
        for wy in range(top, bottom, step):
            for wx in range(left, right, step):
                want = expected_pixel(wx, wy, ox, oy, scale)
                if want is not None:
                    out.append((label, wx, wy, want))
    return out


def close(got, want, tolerance=4):
    """Colours equal per byte within the tolerance (the colour vector's 255 and the blend round)."""
    return all(abs(((got >> s) & 0xFF) - ((want >> s) & 0xFF)) <= tolerance for s in (0, 8, 16))


def vector_game():
    game = Game("VectorSprites")
    lines = '  callc sprite_add "shapes.vvs" 0 0 0 0 0\n  pop.v.v global.vvs\n'
    lines += say("bad") + show("sprite_add", '"bad.vvs"', 0, 0, 0, 0, 0)
    lines += say("sizes") + show("sprite_get_width", "global.vvs") + show("sprite_get_number", "global.vvs")
    for _, source, x, y, scale, _, _ in DRAWN:
        lines += call("draw_sprite_ext", source, 0, x, y, scale, scale, 0, 16777215, 1)
    lines += say("pixels")
    for _, x, y, _ in probes():
        lines += show("draw_getpixel_ext", x, y)
    lines += call("game_end")
    obj = game.add_object("obj_draw", {(OTHER, ROOM_START): lines})
    game.add_room("rm_draw", [(obj, None)])
    return game


class VectorSpritesTest(unittest.TestCase):
    def test_vector_sprites_drawn_match_the_rasterised_shapes(self):
        game = vector_game()
        with temp_dir() as d:
            manifest = {"version": 15, "header": {"project": game.project, "room_order": [0]},
                        "code": game.code, "objects": game.objects, "rooms": game.rooms,
                        "sprites": [{"name": "spr_shapes", "width": 56, "height": 16, "transparent": True,
                                     "bbox": {"left": 0, "top": 0, "right": 55, "bottom": 15},
                                     "extended": {"version": 1, "kind": 1, "vector": vector_json()}}]}
            path = build_game(d, manifest)
            block = vvs_bytes()
            with open(os.path.join(d, "shapes.vvs"), "wb") as f:
                f.write(block)
            with open(os.path.join(d, "bad.vvs"), "wb") as f:
                f.write(block[:len(block) // 2])
            code, out, err, _ = run_game(path, d)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("Sanitizer", err)
        lines = out.splitlines()
        # The damaged file is refused with its reason, and -1.
        self.assertTrue(lines[lines.index("bad") + 1].startswith("Vector sprite bad.vvs: "), out)
        self.assertEqual(lines[lines.index("bad") + 2], "ref sprite -1", out)
        self.assertEqual(lines[lines.index("sizes") + 1:lines.index("sizes") + 3], ["56", "1"], out)
        start = lines.index("pixels")
        checks = probes()
        got = lines[start + 1:start + 1 + len(checks)]
        self.assertGreater(len(checks), 10)
        self.assertEqual(len(got), len(checks), out)
        colours = set()
        for (label, x, y, want), line in zip(checks, got):
            self.assertTrue(close(int(float(line)), want), "%s pixel (%d, %d): %s, want %08x\n%s"
                            % (label, x, y, line, want, out))
            colours.add(want)
        self.assertEqual(colours, {0, RED, GREEN, BLUE})


if __name__ == "__main__":
    unittest.main()
