"""Surfaces in a builder-made game run by the real runner offscreen: the
room's creation code makes, sets, resets, reads and frees surfaces, and each
error the target stack and the surface table raise is caught by a script try
and printed."""
import glob
import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402


def show(call):
    """Assembly lines that print what the call returns."""
    return "  %s\n  pop.v.v local.a\n  callc show_debug_message local.a\n  popz.v\n" % call


def caught(name, body):
    """A script that runs the body under a try and returns the caught message
    (or "none" when nothing was raised)."""
    return (".script %s locals=4\n  push.d -1\n  conv.d.v\n  push.d @catch\n  conv.d.v\n"
            "  call.i @@try_hook@@ 2\n  popz.v\n%s  call.i @@try_unhook@@ 0\n  popz.v\n"
            "  push.s \"none\"\n  conv.s.v\n  ret.v\n"
            "catch:\n  call.i @@try_unhook@@ 0\n  popz.v\n  push.i -9\n  push.v stack.message\n"
            "  call.i @@finish_catch@@ 0\n  popz.v\n  ret.v\n" % (name, body))


def call_case(name):
    return "  call.i %s 0\n  call.i show_debug_message 1\n  popz.v\n" % name


# Nine nested targets on nine different surfaces: the ninth needs a tenth
# device level and is refused, its entry left on the stack with the targets it
# found, so nine resets take the stack back to empty.
NINE = "".join("  callc surface_create 4 4\n  pop.v.v local.a\n  callc surface_set_target local.a\n  popz.v\n"
               for _ in range(9))
# Seventeen entries on one surface (one device level), then an eighteenth.
SEVENTEEN = ("  callc surface_create 4 4\n  pop.v.v local.a\n"
             + "".join("  callc surface_set_target local.a\n  popz.v\n" for _ in range(18)))
RESETS = "".join("  callc surface_reset_target\n  popz.v\n" for _ in range(17))

CASES = (
    caught("nine", NINE)
    + caught("reset_nine", "".join("  callc surface_reset_target\n  popz.v\n" for _ in range(9)))
    + caught("seventeen", SEVENTEEN)
    + caught("reset_seventeen", RESETS)
    + caught("empty_reset", "  callc surface_reset_target\n  popz.v\n")
    + caught("free_set", "  callc surface_create 4 4\n  pop.v.v local.a\n"
             "  callc surface_set_target local.a\n  popz.v\n  callc surface_free local.a\n  popz.v\n")
    + caught("missing", "  callc surface_getpixel 999 0 0\n  popz.v\n")
    + caught("zero_size", "  callc surface_create 0 10\n  popz.v\n")
    + caught("bad_format", "  callc surface_create 10 10 7\n  popz.v\n")
    + caught("save_r16", "  callc surface_create 4 4 9\n  pop.v.v local.a\n"
             "  callc surface_save local.a \"r16.png\"\n  popz.v\n"))

CREATION = (
    ".script rc locals=4\n"
    # Ids go 0, 1; after freeing 0 the next is 2.
    "  callc surface_create 8 8\n  pop.v.v local.b\n"
    "  callc surface_create 8 8\n  pop.v.v local.c\n"
    + show("callc real local.b") + show("callc real local.c")
    + "  callc surface_free local.b\n  popz.v\n"
    + show("callc surface_exists local.b")
    + "  callc surface_create 8 8\n  pop.v.v local.b\n" + show("callc real local.b")
    # A set target is what the target queries give back.
    + "  callc surface_set_target local.c\n  popz.v\n"
    + show("callc surface_get_target") + show("callc surface_get_target_depth")
    + show("callc surface_reset_target") + show("callc surface_get_target")
    + show("callc surface_get_width local.c") + show("callc surface_get_format local.c")
    + show("callc surface_getpixel_ext local.c 1 1")
    # Drawing into a set target lands in the surface.
    + "  callc surface_create 64 64\n  pop.v.v local.d\n  callc surface_set_target local.d\n  popz.v\n"
    + "  callc draw_clear 255\n  popz.v\n  callc surface_reset_target\n  popz.v\n"
    + show("callc surface_getpixel_ext local.d 10 10") + show("callc surface_getpixel local.d 10 10")
    + call_case("nine") + call_case("reset_nine") + call_case("seventeen") + call_case("reset_seventeen")
    + call_case("empty_reset") + call_case("free_set")
    + "  callc surface_reset_target\n  popz.v\n"
    + call_case("missing") + call_case("zero_size") + call_case("bad_format") + call_case("save_r16")
    + "  callc game_end\n  popz.v\n  exit.e\n")

EXPECTED = [
    "0", "1", "0", "2",
    "1", "1", "1", "-1", "8", "6", "0", "4278190335", "255",
    "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().",
    "none",
    "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().",
    "none",
    "Unbalanced surface stack. you are trying to pop a surface that has not been set.",
    "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
    "surface stack.",
    "Trying to use non-existing surface.",
    "Can't create a surface with either a width or height with a value less than or equal to zero",
    "Surface can't be created with format 7",
    "F_SurfaceSave: surface format is surface_r16float but must be surface_rgba8unorm",
]


def read_png(path):
    """(width, height, rows of RGBA byte tuples) of an 8-bit RGBA PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        previous = line
    return width, height, rows


CASE_NAMES = ["nine", "reset_nine", "seventeen", "reset_seventeen", "empty_reset", "free_set", "missing",
              "zero_size", "bad_format", "save_r16"]


def run_game(creation, cases="", names=()):
    """Runs the game with the creation code; (exit code, output, the PNG
    files the game saved by name)."""
    manifest = {"version": 15, "header": {"project": "Surfaces", "room_order": [0]},
                "code": [{"asm": creation + cases}],
                "scripts": [{"name": n, "code": n} for n in names],
                "objects": [{"name": "obj", "events": []}],
                "rooms": [{"name": "rm", "creation_code": "rc"}]}
    with temp_dir() as d:
        code, out, err = run_runner_env(["-game", build_game(d, manifest), "-noaudio"],
                                        {"XDG_DATA_HOME": os.path.join(d, "data")}, cwd=d)
        saved = {os.path.basename(p): read_png(p)
                 for p in glob.glob(os.path.join(d, "data", "**", "*.png"), recursive=True)}
        return code, out + err, saved


class SurfacesTest(unittest.TestCase):
    def test_the_surface_table_and_the_target_stack(self):
        code, out, _ = run_game(CREATION, CASES, CASE_NAMES)
        self.assertEqual(code, 0, out)
        # A message that ends in a new line leaves an empty line behind.
        lines = [line for line in out.splitlines() if line]
        start = lines.index("0")
        got = lines[start:start + len(EXPECTED) + 8]
        # The caught messages carry the runtime error's own wording first.
        for expected, line in zip(EXPECTED, [l for l in got]):
            self.assertIn(expected, line, "\n".join(got))

    def test_screen_saves_are_opaque_and_clipped_to_the_window(self):
        creation = (".script rc locals=4\n"
                    "  callc screen_save \"whole.png\"\n  popz.v\n"
                    "  callc screen_save_part \"part.png\" -10 0 50 8\n  popz.v\n"
                    "  callc screen_save_part \"none.png\" 100000 0 4 4\n  popz.v\n"
                    # Corners and sizes at the ends of the 32-bit range save nothing.
                    "  callc screen_save_part \"low.png\" -2147483648 -2147483648 -1 -1\n  popz.v\n"
                    "  callc screen_save_part \"high.png\" 2147483647 2147483647 2147483647 2147483647\n"
                    "  popz.v\n"
                    "  callc screen_save_part \"wide.png\" -2147483648 0 2147483647 8\n  popz.v\n"
                    "  callc game_end\n  popz.v\n  exit.e\n")
        code, out, saved = run_game(creation)
        self.assertEqual(code, 0, out)
        self.assertEqual(sorted(saved), ["part.png", "whole.png"])
        width, height, rows = saved["part.png"]
        self.assertEqual((width, height), (40, 8))
        for name in saved:
            self.assertTrue(all(p[3] == 255 for row in saved[name][2] for p in row), name)


def call(name, *args):
    return "  callc %s %s\n  popz.v\n" % (name, " ".join(str(a) for a in args))


# The white triangle (0,0)-(16,0)-(0,16) drawn with blending off. Shapes are drawn one pixel down and
# right (the primitive offset), so its long edge runs through the centre of the pixel (9, 8).
TRIANGLE = (call("gpu_set_blendenable", 0) + call("draw_set_colour", 0xFFFFFF)
            + call("draw_triangle", 0, 0, 16, 0, 0, 16, 0) + call("gpu_set_blendenable", 1))


class AntialiasTest(unittest.TestCase):
    def test_the_level_of_a_display_reset_reaches_surfaces_made_after_it(self):
        from test_transitions import Game, count_up, say, when_equal
        game = Game("Antialias")
        game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
        read = ("  callc surface_create 24 24\n  pop.v.v global.s\n" + call("surface_set_target", "global.s")
                + call("draw_clear", 0) + TRIANGLE + call("surface_reset_target")
                + "".join("  callc surface_getpixel %s %d %d\n  call.i show_debug_message 1\n  popz.v\n"
                          % (surface, x, y)
                          for surface in ("global.s", "builtin.application_surface")
                          for x, y in ((9, 8), (2, 2), (20, 20))))
        probe = game.add_object("obj_probe", {
            (0, 0): call("display_reset", 4, 0),
            # The room draws the triangle into the application surface, frames after the reset.
            (8, 0): count_up("frames") + when_equal("frames", 3, "later") + call("draw_clear", 0) + TRIANGLE
            + "later:\n",
            (8, 75): when_equal("frames", 3, "done") + read + say("checked") + call("game_end") + "done:\n"})
        game.add_room("rm", [(probe, None)])
        game.rooms[0].update({"width": 64, "height": 64})
        game.header.update({"window_width": 64, "window_height": 64})
        with temp_dir() as d:
            code, out, err = run_runner_env(["-game", game.build(d), "-noaudio"], {}, cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        self.assertIn("checked", lines, out + err)
        values = [int(float(v)) for v in lines[lines.index("checked") - 6:lines.index("checked")]]
        for name, (edge, inside, outside) in (("surface", values[:3]), ("application surface", values[3:])):
            with self.subTest(surface=name):
                # Four samples, two of them covered: about half of white in every channel.
                for shift in (0, 8, 16):
                    self.assertTrue(0x40 <= (edge >> shift) & 0xFF <= 0xC0, (name, hex(edge), out))
                self.assertEqual(inside & 0xFFFFFF, 0xFFFFFF, name)
                self.assertEqual(outside & 0xFFFFFF, 0, name)


if __name__ == "__main__":
    unittest.main()
