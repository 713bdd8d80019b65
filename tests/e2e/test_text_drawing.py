"""Text drawn by the real runner offscreen from a font of the game data, checked by its pixels.

The test renders the glyphs of DejaVu Sans at 16 pixels through FreeType (the C library, through
ctypes) into a glyph page (white, coverage as alpha, each glyph with a transparent border) and
writes a font chunk whose glyph records place those images: offset = the bitmap's left bearing,
y offset = 16 - its top bearing, shift = the advance. The room (160 x 120, the window's size, a
black background) has a text element "Ok" on an assets layer at (20, 80), a wrapped element "Ok Ok
Ok" at (100, 80) whose 20 x 8 frame is too small for its lines (checked apart: nothing of it may
show outside its frame, some of it inside), and an instance whose
Draw event selects the font and calls draw_text_ext_transformed(20, 20, "Hi!", -1, -1, 2, 2, 0);
a probe saves the window with screen_save in the second frame's Draw GUI End.

The expected picture is composed in Python from FreeType's bitmaps: each glyph's pixel (i, j) at
(x + (pen + offset + i) * s, y + (y offset + j) * s) for scale s, the pen moving by the shift,
blended white over the picture with the coverage as alpha. The page is sampled without filtering,
so doubled glyphs are whole-pixel copies. Tolerance: every channel of every pixel within 2 of the
reference (the GPU rounds the blend); no pixel may differ by more."""
import ctypes
import ctypes.util
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402
from test_room_picture import write_png  # noqa: E402
from test_surfaces import read_png  # noqa: E402
from test_transitions import Game, count_up, when_equal  # noqa: E402

DRAW, DRAW_GUI_END = (8, 0), (8, 75)
WIDTH, HEIGHT = 160, 120
TOLERANCE = 2
FACE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PIXELS = 16
BASELINE = 16
DRAWN = "Hi!"
ELEMENT = "Ok"
DRAWN_AT, DRAWN_SCALE = (20, 20), 2
ELEMENT_AT = (20, 80)
# A wrapped element whose words do not fit its frame: one word a line, drawn
# through the stencil inside the frame only. The frame quad covers
# frame + 1 pixels from the element's place.
CLIPPED, CLIPPED_AT, CLIPPED_FRAME = "Ok Ok Ok", (100, 80), (20, 8)
# The area the clipped element could reach unclipped (left out of the exact
# comparison).
CLIPPED_BOX = (95, 75, 150, 120)

# Field offsets of FreeType's records on this platform (x86-64).
FACE_GLYPH = 152
SLOT_ADVANCE_X, SLOT_BITMAP, SLOT_LEFT, SLOT_TOP = 128, 152, 192, 196
BITMAP_ROWS, BITMAP_WIDTH, BITMAP_PITCH, BITMAP_BUFFER = 0, 4, 8, 16
LOAD_RENDER = 4


def render_glyphs(characters):
    """{character: (left, top, advance, rows of coverage)} rendered by FreeType."""
    ft = ctypes.CDLL(ctypes.util.find_library("freetype"))
    library, face = ctypes.c_void_p(), ctypes.c_void_p()
    assert ft.FT_Init_FreeType(ctypes.byref(library)) == 0
    assert ft.FT_New_Face(library, FACE.encode(), ctypes.c_long(0), ctypes.byref(face)) == 0
    assert ft.FT_Set_Pixel_Sizes(face, 0, PIXELS) == 0

    def at(address, offset, kind):
        return kind.from_address(address + offset).value

    glyphs = {}
    for c in characters:
        assert ft.FT_Load_Char(face, ctypes.c_ulong(ord(c)), LOAD_RENDER) == 0
        slot = at(face.value, FACE_GLYPH, ctypes.c_void_p)
        bitmap = slot + SLOT_BITMAP
        rows, width = at(bitmap, BITMAP_ROWS, ctypes.c_uint), at(bitmap, BITMAP_WIDTH, ctypes.c_uint)
        pitch, buffer = at(bitmap, BITMAP_PITCH, ctypes.c_int), at(bitmap, BITMAP_BUFFER, ctypes.c_void_p)
        data = ctypes.string_at(buffer, abs(pitch) * rows) if rows else b""
        coverage = [list(data[r * pitch:r * pitch + width]) for r in range(rows)]
        glyphs[c] = (at(slot, SLOT_LEFT, ctypes.c_int), at(slot, SLOT_TOP, ctypes.c_int),
                     at(slot, SLOT_ADVANCE_X, ctypes.c_long) >> 6, coverage)
    ft.FT_Done_Face(face)
    ft.FT_Done_FreeType(library)
    return glyphs


def glyph_page(glyphs):
    """The page's RGBA rows and the font's glyph records: glyphs side by side with 2 pixels between."""
    width, height = 128, 32
    page = [[(255, 255, 255, 0)] * width for _ in range(height)]
    records, x = [], 1
    for c in sorted(glyphs, key=ord):
        left, top, advance, coverage = glyphs[c]
        w, h = (len(coverage[0]) if coverage else 0), len(coverage)
        for j, row in enumerate(coverage):
            for i, value in enumerate(row):
                page[1 + j][x + i] = (255, 255, 255, value)
        records.append({"char": ord(c), "x": x, "y": 1, "w": w, "h": h, "shift": advance, "offset": left,
                        "y_offset": BASELINE - top})
        x += w + 2
    return width, height, page, records


def compose(glyphs, records):
    """The expected window: black, the element's text at scale 1, the drawn text at scale 2."""
    canvas = [[[0.0, 0.0, 0.0] for _ in range(WIDTH)] for _ in range(HEIGHT)]
    by_char = {chr(r["char"]): r for r in records}

    def text(string, x0, y0, scale):
        pen = 0
        for c in string:
            record, coverage = by_char[c], glyphs[c][3]
            for j, row in enumerate(coverage):
                for i, value in enumerate(row):
                    a = value / 255.0
                    for dy in range(scale):
                        for dx in range(scale):
                            x = x0 + (pen + record["offset"] + i) * scale + dx
                            y = y0 + (record["y_offset"] + j) * scale + dy
                            if 0 <= x < WIDTH and 0 <= y < HEIGHT:
                                pixel = canvas[y][x]
                                for k in range(3):
                                    pixel[k] = 255.0 * a + pixel[k] * (1.0 - a)
            pen += record["shift"]

    text(ELEMENT, *ELEMENT_AT, 1)
    text(DRAWN, *DRAWN_AT, DRAWN_SCALE)
    return canvas


def text_game(page_records):
    game = Game("TextDrawing")
    draw = ("  callc draw_set_font 0\n  popz.v\n"
            '  callc draw_text_ext_transformed %d %d "%s" -1 -1 %d %d 0\n  popz.v\n'
            % (DRAWN_AT[0], DRAWN_AT[1], DRAWN, DRAWN_SCALE, DRAWN_SCALE))
    writer = game.add_object("obj_writer", {DRAW: draw})
    probe = game.add_object("obj_probe", {
        DRAW_GUI_END: count_up("frames") + when_equal("frames", 2, "done")
        + '  callc screen_save "text.png"\n  popz.v\n  callc game_end\n  popz.v\ndone:\n'})
    game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
    game.add_room("rm_text", [(writer, None), (probe, None)])
    room = game.rooms[0]
    room["width"], room["height"] = WIDTH, HEIGHT
    room["layers"] = [
        room["layers"][0],
        {"name": "Texts", "id": 2, "type": 3, "depth": 50,
         "assets": {"texts": [{"name": "t", "x": ELEMENT_AT[0], "y": ELEMENT_AT[1], "font": 0,
                               "text": ELEMENT},
                              {"name": "c", "x": CLIPPED_AT[0], "y": CLIPPED_AT[1], "font": 0, "text": CLIPPED,
                               "wrap": True, "frame_width": CLIPPED_FRAME[0], "frame_height": CLIPPED_FRAME[1]}]}},
        {"name": "Colour", "id": 3, "type": 1, "depth": 500, "background": {"sprite": -1, "colour": 0xFF000000}},
    ]
    width, height, _, records = page_records
    return {"version": 15, "header": {"project": game.project, "room_order": [0], "window_width": WIDTH,
                                      "window_height": HEIGHT},
            "code": game.code, "objects": game.objects, "rooms": game.rooms,
            "scripts": [{"name": g, "code": g} for g in game.globals], "globals": game.globals,
            "textures": [{"image": "glyphs.png", "format": "png"}],
            "page_entries": [{"x": 0, "y": 0, "width": width, "height": height, "crop_width": width,
                              "crop_height": height, "original_width": width, "original_height": height,
                              "texture": 0}],
            "fonts": [{"name": "fnt_test", "face": "DejaVu Sans", "size": PIXELS, "first": 32, "last": 127,
                       "page": 0, "glyphs": records}]}


@unittest.skipUnless(os.path.exists(FACE) and ctypes.util.find_library("freetype"),
                     "the DejaVu face and FreeType come with the test packages")
class TextDrawingTest(unittest.TestCase):
    def test_drawn_and_element_text_match_the_picture_composed_from_freetype(self):
        glyphs = render_glyphs(set(DRAWN + ELEMENT + CLIPPED))
        page = glyph_page(glyphs)
        with temp_dir() as d:
            width, height, rows, _ = page
            write_png(os.path.join(d, "glyphs.png"), width, height, rows)
            code, out, err = run_runner_env(["-game", build_game(d, text_game(page)), "-noaudio"],
                                            {"XDG_DATA_HOME": d}, cwd=d)
            self.assertEqual(code, 0, out + err)
            saved = glob.glob(os.path.join(d, "*", "text.png"))
            self.assertEqual(len(saved), 1, out + err)
            w, h, picture = read_png(saved[0])
        self.assertEqual((w, h), (WIDTH, HEIGHT))
        expected = compose(glyphs, page[3])
        worst, where, lit = 0, None, 0
        left, top, right, bottom = CLIPPED_BOX
        frame = (CLIPPED_AT[0], CLIPPED_AT[1], CLIPPED_AT[0] + CLIPPED_FRAME[0] + 1,
                 CLIPPED_AT[1] + CLIPPED_FRAME[1] + 1)
        inside = 0
        for y in range(HEIGHT):
            for x in range(WIDTH):
                got = picture[y][x]
                if left <= x < right and top <= y < bottom:
                    # The clipped element: nothing outside its frame.
                    if frame[0] <= x < frame[2] and frame[1] <= y < frame[3]:
                        inside += got[0] > 128
                    else:
                        self.assertEqual(got[:3], (0, 0, 0), (x, y))
                    continue
                lit += got[0] > 128
                for k in range(3):
                    difference = abs(got[k] - round(expected[y][x][k]))
                    if difference > worst:
                        worst, where = difference, (x, y, got, [round(v) for v in expected[y][x]])
        self.assertGreater(lit, 50, "the text is drawn")
        self.assertGreater(inside, 5, "the clipped text shows inside its frame")
        self.assertLessEqual(worst, TOLERANCE, where)


if __name__ == "__main__":
    unittest.main()
