"""Vertex formats and buffers in a builder-made game run by the real runner
offscreen: the room's creation code builds a position-colour format and a
triangle, submits it into the window picture from the batcher and frozen,
and prints what the buffer reports; no draw may be refused."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, temp_dir  # noqa: E402


def show(call):
    """Assembly lines that print what the call returns."""
    return "  %s\n  pop.v.v local.a\n  callc show_debug_message local.a\n  popz.v\n" % call


def vertex(x, y):
    return ("  callc vertex_position local.b %d %d\n  popz.v\n" % (x, y)
            + "  callc vertex_colour local.b 255 1\n  popz.v\n")


CREATION = (
    "  callc vertex_format_begin\n  popz.v\n"
    + "  callc vertex_format_add_position\n  popz.v\n"
    + "  callc vertex_format_add_colour\n  popz.v\n"
    + "  callc vertex_format_end\n  pop.v.v local.f\n"
    + "  callc vertex_create_buffer\n  pop.v.v local.b\n"
    + "  callc vertex_begin local.b local.f\n  popz.v\n"
    + vertex(0, 0) + vertex(20, 0) + vertex(0, 20)
    + "  callc vertex_end local.b\n  popz.v\n"
    + show("callc vertex_get_number local.b")
    + show("callc vertex_submit local.b 4 -1")
    + show("callc vertex_freeze local.b")
    + show("callc vertex_submit local.b 4 -1")
    + show("callc vertex_get_buffer_size local.b")
    + "  callc game_end\n  popz.v\n")


class VertexBuffersTest(unittest.TestCase):
    def test_a_buffer_is_drawn_batched_and_frozen(self):
        manifest = {
            "version": 15, "header": {"room_order": [0]},
            "code": [{"asm": ".script rc locals=3\n%s  exit.e\n" % CREATION}],
            "objects": [{"name": "obj", "events": []}],
            "rooms": [{"name": "rm", "layers": [], "creation_code": "rc"}]}
        with temp_dir() as d:
            game = build_game(d, manifest)
            code, out, err = run_runner(["-game", game, "-noaudio"], cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        start = lines.index("3")
        self.assertEqual(lines[start:start + 5], ["3", "-1", "0", "-1", "32768"], out)
        self.assertNotIn("Draw failed", out)
        self.assertNotIn("Invalid vertex format", out)


if __name__ == "__main__":
    unittest.main()
