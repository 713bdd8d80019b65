"""Sprite copying, merging and surface frames in a builder-made game run by the real runner offscreen.

One raw 16 x 8 texture page holds the game's sprites: spr_rgb (three 4 x 4 frames, red, green and
blue), spr_bw (two 4 x 4 frames, white and black), spr_small (one 2 x 2 yellow frame) and spr_crop
(a 6 x 6 sprite whose page entry keeps only its 4 x 4 middle, at offset (1, 1), a different colour
in every pixel) and spr_double (that content drawn at 8 x 8 from the page at half size). The room's creation code duplicates, merges, assigns and takes alpha between them,
printing the answers and catching the errors, and saves frames with sprite_save into the save area;
the test reads the PNG files back. A Draw GUI End event makes sprites from a surface, draws them
into the window and saves a part of the window with screen_save_part."""
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_surfaces import caught, read_png  # noqa: E402
from test_transitions import Game, count_up, say, when_equal  # noqa: E402

RED, GREEN, BLUE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)
WHITE, BLACK, YELLOW = (255, 255, 255, 255), (0, 0, 0, 255), (255, 255, 0, 255)
CLEAR = (0, 0, 0, 0)
PAGE_WIDTH, PAGE_HEIGHT = 16, 8
DRAW_GUI_END = (8, 75)


def crop_colour(x, y):
    """The pixel (x, y) of spr_crop's 4 x 4 content: every pixel differs."""
    return (10 + 40 * x, 10 + 40 * y, 77, 255)


def page_pixels():
    """The page as rows of RGBA tuples: spr_rgb at (0, 0), (4, 0), (8, 0); spr_bw at (12, 0) and
    (0, 4); spr_small at (4, 4); spr_crop's content at (8, 4); the rest transparent."""
    page = [[CLEAR] * PAGE_WIDTH for _ in range(PAGE_HEIGHT)]

    def fill(left, top, w, h, colour):
        for y in range(h):
            for x in range(w):
                page[top + y][left + x] = colour(x, y)
    for left, top, colour in [(0, 0, RED), (4, 0, GREEN), (8, 0, BLUE), (12, 0, WHITE), (0, 4, BLACK)]:
        fill(left, top, 4, 4, lambda x, y, c=colour: c)
    fill(4, 4, 2, 2, lambda x, y: YELLOW)
    fill(8, 4, 4, 4, crop_colour)
    return page


def entry(x, y, w, h, offset=(0, 0), original=None):
    ow, oh = original or (w, h)
    return {"x": x, "y": y, "width": w, "height": h, "x_offset": offset[0], "y_offset": offset[1],
            "crop_width": w, "crop_height": h, "original_width": ow, "original_height": oh, "texture": 0}


ENTRIES = [entry(0, 0, 4, 4), entry(4, 0, 4, 4), entry(8, 0, 4, 4), entry(12, 0, 4, 4), entry(0, 4, 4, 4),
           entry(4, 4, 2, 2), entry(8, 4, 4, 4, (1, 1), (6, 6)),
           # spr_double: the page keeps spr_crop's content at half its 8 x 8 size (the entry's
           # sizes other than the crop are in page pixels).
           dict(entry(8, 4, 4, 4), crop_width=8, crop_height=8)]


def sprite(name, size, frames):
    return {"name": name, "width": size, "height": size, "transparent": True,
            "bbox": {"left": 0, "top": 0, "right": size - 1, "bottom": size - 1}, "frames": frames}


SPRITES = [sprite("spr_rgb", 4, [0, 1, 2]), sprite("spr_bw", 4, [3, 4]), sprite("spr_small", 2, [5]),
           sprite("spr_crop", 6, [6]), sprite("spr_double", 8, [7])]
RGB, BW, SMALL, CROP, DOUBLE = 0, 1, 2, 3, 4


def show(call, into="local.a"):
    return "  %s\n  pop.v.v %s\n  callc show_debug_message %s\n  popz.v\n" % (call, into, into)


def save(sprite_var, frame, name):
    return '  callc sprite_save %s %d "%s"\n  popz.v\n' % (sprite_var, frame, name)


CASES = (caught("merge_data", "  callc sprite_merge %d %d\n  popz.v\n" % (RGB, SMALL))
         + caught("alpha_data", "  callc sprite_set_alpha_from_sprite %d %d\n  popz.v\n" % (RGB, BW)))

CREATION = (
    ".script rc locals=8\n"
    # A copy of a sprite of the game data reads its frames back from the page.
    + "  callc sprite_duplicate %d\n  pop.v.v local.d\n" % RGB
    + say("duplicate") + show("callc sprite_get_number local.d") + show("callc sprite_get_width local.d")
    + "".join(save("local.d", f, "dup%d.png" % f) for f in range(3))
    + "  callc sprite_duplicate %d\n  pop.v.v local.c\n" % CROP + save("local.c", 0, "crop.png")
    + "  callc sprite_duplicate %d\n  pop.v.v local.f\n" % DOUBLE + save("local.f", 0, "double.png")
    # Merging into a sprite of the game data is refused; into the copy it appends the 2 x 2
    # frame resized to 4 x 4.
    + say("merge") + "  call.i merge_data 0\n  call.i show_debug_message 1\n  popz.v\n"
    + "  callc sprite_merge local.d %d\n  popz.v\n" % SMALL
    + show("callc sprite_get_number local.d") + save("local.d", 3, "merged.png")
    # The merged frame is a texture of its own: drawn into a surface it reads back yellow.
    + "  callc surface_create 8 8\n  pop.v.v local.s\n  callc surface_set_target local.s\n  popz.v\n"
    + "  callc draw_clear_alpha 0 0\n  popz.v\n  callc draw_sprite local.d 3 2 2\n  popz.v\n"
    + "  callc surface_reset_target\n  popz.v\n"
    + show("callc surface_getpixel_ext local.s 3 3") + show("callc surface_getpixel_ext local.s 1 1")
    # Alpha from a two-frame copy onto a three-frame copy: source frames 0, 1, 0.
    + say("alpha") + "  call.i alpha_data 0\n  call.i show_debug_message 1\n  popz.v\n"
    + "  callc sprite_duplicate %d\n  pop.v.v local.b\n" % BW
    + "  callc sprite_duplicate %d\n  pop.v.v local.e\n" % RGB
    + "  callc sprite_set_alpha_from_sprite local.e local.b\n  popz.v\n"
    + "".join(save("local.e", f, "alpha%d.png" % f) for f in range(3))
    # Assigning makes the destination a copy of the source (the copy of spr_crop).
    + say("assign") + "  callc sprite_assign local.b local.c\n  popz.v\n"
    + show("callc sprite_get_number local.b") + show("callc sprite_get_width local.b")
    + save("local.b", 0, "assigned.png")
    + "  callc game_end\n  popz.v\n  exit.e\n")

# The Draw GUI End event of the first frame: a surface of blue with spr_rgb's red frame at (0, 0)
# and its green frame at (4, 0) gives a sprite of its part (2, 0, 4, 4) and a second frame of its
# blue part (4, 4, 4, 4); a sprite of the whole surface with the background removed (the key colour
# is the bottom-left pixel, blue). The two frames are drawn at (20, 10) and (24, 10) and the part
# (18, 8, 12, 8) of the window is saved.
SURFACE_FRAMES = (
    count_up("frames") + when_equal("frames", 1, "done")
    + "  callc surface_create 8 8\n  pop.v.v self.s\n"
    + "  callc surface_set_target self.s\n  popz.v\n  callc draw_clear 16711680\n  popz.v\n"
    + "  callc draw_sprite %d 0 0 0\n  popz.v\n  callc draw_sprite %d 1 4 0\n  popz.v\n" % (RGB, RGB)
    + "  callc surface_reset_target\n  popz.v\n"
    + "  callc sprite_create_from_surface self.s 2 0 4 4 0 0 0 0\n  pop.v.v self.k\n"
    + "  callc sprite_add_from_surface self.k self.s 4 4 4 4 0 0\n  popz.v\n"
    + say("surface") + show("callc sprite_get_number self.k", "self.a")
    + show("callc sprite_get_width self.k", "self.a")
    + save("self.k", 0, "surf0.png") + save("self.k", 1, "surf1.png")
    + "  callc sprite_create_from_surface self.s 0 0 8 8 1 0 0 0\n  pop.v.v self.t\n"
    + save("self.t", 0, "keyed.png")
    # Regions too large for a picture are refused before anything is read: the frames stay, and
    # the sprite made from such a region has none.
    + "  callc sprite_add_from_surface self.k self.s 0 0 100000 100000 0 0\n  popz.v\n"
    + "  callc sprite_create_from_surface self.s 0 0 2147483647 2147483647 0 0 0 0\n  pop.v.v self.u\n"
    + show("callc sprite_get_number self.k", "self.a") + show("callc sprite_get_number self.u", "self.a")
    + "  callc draw_sprite self.k 0 20 10\n  popz.v\n  callc draw_sprite self.k 1 24 10\n  popz.v\n"
    + '  callc screen_save_part "part.png" 18 8 12 8\n  popz.v\n'
    + "  callc game_end\n  popz.v\ndone:\n")


def build_manifest(room_order):
    """The game with its rooms in that order (rm_copy, then rm_surface by default)."""
    game = Game("SpriteCopy")
    probe = game.add_object("obj_probe", {DRAW_GUI_END: SURFACE_FRAMES})
    game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
    game.add_room("rm_copy", [])
    game.add_room("rm_surface", [(probe, None)])
    game.rooms[0]["creation_code"] = "rc"
    for room in game.rooms:
        room["width"], room["height"] = 64, 48
    game.rooms = [game.rooms[i] for i in room_order]
    game.code.append({"asm": CREATION + CASES})
    game.scripts = ["merge_data", "alpha_data"]
    hexrows = "".join("%02x%02x%02x%02x" % p for row in page_pixels() for p in row)
    game.header = {"window_width": 64, "window_height": 48}
    game.extra = {"textures": [{"pixels": hexrows, "width": PAGE_WIDTH, "height": PAGE_HEIGHT, "format": "raw"}],
                  "page_entries": ENTRIES, "sprites": SPRITES}
    return game


def run(room_order):
    """Runs the game with the rooms in that order; (exit code, output, saved PNGs by name)."""
    with temp_dir() as d:
        path = build_manifest(room_order).build(d)
        code, out, err = run_runner_env(["-game", path, "-noaudio"], {"XDG_DATA_HOME": os.path.join(d, "data")},
                                        cwd=d)
        saved = {os.path.basename(p): read_png(p)
                 for p in glob.glob(os.path.join(d, "data", "**", "*.png"), recursive=True)}
    return code, out + err, saved


def solid(colour, size=4):
    return [[colour] * size for _ in range(size)]


def after(lines, marker, count):
    start = lines.index(marker)
    return lines[start + 1:start + 1 + count]


class SpriteCopyTest(unittest.TestCase):
    def test_copies_and_merges_own_their_frames(self):
        code, out, saved = run([0, 1])
        self.assertEqual(code, 0, out)
        lines = [line for line in out.splitlines() if line]
        self.assertEqual(after(lines, "duplicate", 2), ["3", "4"])
        # The copy's frames read back equal to the source's.
        for frame, colour in enumerate([RED, GREEN, BLUE]):
            self.assertEqual(saved["dup%d.png" % frame], (4, 4, solid(colour)), frame)
        # A cropped frame comes back at its offset in a transparent picture of the full size.
        crop = [[crop_colour(x - 1, y - 1) if 1 <= x <= 4 and 1 <= y <= 4 else CLEAR for x in range(6)]
                for y in range(6)]
        self.assertEqual(saved["crop.png"], (6, 6, crop))
        # A page kept at half size is sampled back to the full size, each page pixel twice.
        double = [[crop_colour(x // 2, y // 2) for x in range(8)] for y in range(8)]
        self.assertEqual(saved["double.png"], (8, 8, double))

        merge = after(lines, "merge", 4)
        self.assertIn("sprite_merge() requires the destination sprite to have been either duplicated or "
                      "loaded dynamically", merge[0])
        self.assertEqual(merge[1], "4")
        self.assertEqual(saved["merged.png"], (4, 4, solid(YELLOW)))
        # 0xAABBGGRR: opaque yellow where the frame was drawn, nothing around it.
        self.assertEqual(merge[2:], ["4278255615", "0"])

        alpha = after(lines, "alpha", 1)
        self.assertIn("sprite_set_alpha_from_sprite() requires the destination sprite to have been "
                      "duplicated", alpha[0])
        for frame, (colour, opacity) in enumerate([(RED, 255), (GREEN, 0), (BLUE, 255)]):
            width, height, rows = saved["alpha%d.png" % frame]
            self.assertEqual({p[3] for row in rows for p in row}, {opacity}, frame)
            if opacity:
                self.assertEqual(rows, solid(colour), frame)

        self.assertEqual(after(lines, "assign", 2), ["1", "6"])
        self.assertEqual(saved["assigned.png"], (6, 6, crop))
        self.assertNotIn("LeakSanitizer", out)

    def test_sprites_from_a_surface_drawn_and_saved_with_screen_save_part(self):
        code, out, saved = run([1, 0])
        self.assertEqual(code, 0, out)
        lines = [line for line in out.splitlines() if line]
        self.assertEqual(after(lines, "surface", 4), ["2", "4", "2", "0"])
        first = [[RED, RED, GREEN, GREEN] for _ in range(4)]
        self.assertEqual(saved["surf0.png"], (4, 4, first))
        self.assertEqual(saved["surf1.png"], (4, 4, solid(BLUE)))
        # The background key (blue) is transparent, the sprites' pixels stay opaque.
        width, height, keyed = saved["keyed.png"]
        self.assertEqual((width, height), (8, 8))
        self.assertEqual([p[3] for p in keyed[0]], [255] * 8)
        self.assertEqual({p[3] for row in keyed[4:] for p in row}, {0})
        # The window part: 12 x 8 from (18, 8), opaque, the two frames at (2, 2) and (6, 2).
        width, height, part = saved["part.png"]
        self.assertEqual((width, height), (12, 8))
        self.assertTrue(all(p[3] == 255 for row in part for p in row))
        self.assertEqual([row[2:10] for row in part[2:6]],
                         [[RED, RED, GREEN, GREEN, BLUE, BLUE, BLUE, BLUE] for _ in range(4)])
        self.assertNotIn("LeakSanitizer", out)


if __name__ == "__main__":
    unittest.main()
