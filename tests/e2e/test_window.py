"""The game window and its picture in builder-made games run by the real runner offscreen: the splash
picture shown before the game data is read, the window and display sizes a headless run answers, and
the colour an rgba4 surface keeps."""
import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_instance_builtins import call, show  # noqa: E402
from test_surfaces import read_png  # noqa: E402
from test_transitions import Game  # noqa: E402

WIDTH, HEIGHT = 64, 48
BLUE = (0, 0, 255, 255)
BLACK = (0, 0, 0, 255)


def write_png(path, width, height, rgba):
    """An 8-bit RGBA PNG file of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def run_room(folder, creation, extra=()):
    """Runs a one-room game of WIDTH x HEIGHT whose creation code runs the lines and ends the game;
    (exit code, output)."""
    game = Game("Window")
    game.header = {"window_width": WIDTH, "window_height": HEIGHT}
    game.add_room("rm", [], creation=creation + call("game_end"))
    code, out, err = run_runner_env(["-game", game.build(folder), "-noaudio"] + list(extra),
                                    {"XDG_DATA_HOME": os.path.join(folder, "data")}, cwd=folder)
    return code, out + err


def saved_png(folder, name):
    for root, _, files in os.walk(os.path.join(folder, "data")):
        if name in files:
            return read_png(os.path.join(root, name))
    return None


class WindowTest(unittest.TestCase):
    def test_the_splash_picture_fills_the_window_in_its_aspect_before_the_game_starts(self):
        # The room starts inside the frame after the splash frames, so a screen shot taken by its
        # creation code still holds the last splash frame: a 4 x 2 blue picture in a 64 x 48 window
        # fills the width and leaves bars of 8 rows above and below.
        for splash in (True, False):
            with self.subTest(splash=splash), temp_dir() as d:
                if splash:
                    write_png(os.path.join(d, "splash.png"), 4, 2, BLUE)
                code, out = run_room(d, call("screen_save", '"shot.png"'))
                self.assertEqual(code, 0, out)
                width, height, rows = saved_png(d, "shot.png")
                self.assertEqual((width, height), (WIDTH, HEIGHT))
                self.assertEqual(rows[24][32] == BLUE, splash, rows[24][32])
                self.assertEqual(rows[8][0] == BLUE, splash)
                self.assertEqual(rows[2][32], BLACK)
                self.assertEqual(rows[45][32], BLACK)

    def test_a_headless_run_has_its_window_and_display(self):
        lines = show("window_get_width") + show("window_get_height") + show("display_get_width")
        with temp_dir() as d:
            code, out = run_room(d, lines, ["-headless"])
        self.assertEqual(code, 0, out)
        printed = [line for line in out.splitlines() if line.isdigit()]
        self.assertEqual(printed[:2], [str(WIDTH), str(HEIGHT)], out)
        self.assertGreaterEqual(int(printed[2]), WIDTH, out)

    def test_an_rgba4_surface_keeps_its_colour_in_four_bits_a_channel(self):
        # (255, 18, 52) keeps 15, 1 and 3 of 15: 0xFF3311FF read back.
        lines = ("  callc surface_create 4 4 11\n  pop.v.v global.surface\n"
                 + call("surface_set_target", "global.surface") + call("draw_clear", 0x3412FF)
                 + call("surface_reset_target") + show("surface_getpixel_ext", "global.surface", 1, 1))
        with temp_dir() as d:
            code, out = run_room(d, lines)
        self.assertEqual(code, 0, out)
        self.assertIn(str(0xFF3311FF), out.splitlines(), out)


if __name__ == "__main__":
    unittest.main()
