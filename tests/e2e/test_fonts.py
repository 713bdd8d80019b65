"""Fonts in builder-made games run by the real runner offscreen: the font
chunk of both record layouts (with an empty slot) loads and lists back, and
the room's creation code adds a font file through FreeType, fails on a
missing one, and deletes and re-adds fonts (indices are never reused)."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, dump_game, run_runner, temp_dir  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def show(call):
    """Assembly lines that print what the call returns."""
    return "  %s\n  pop.v.v local.a\n  callc show_debug_message local.a\n  popz.v\n" % call


def glyph(char, h, shift, kerning=None):
    record = {"char": char, "x": 1, "y": 2, "w": 4, "h": h, "shift": shift, "offset": 0, "y_offset": 0}
    if kerning:
        record["kerning"] = kerning
    return record


FONTS = [
    {"name": "fnt_small", "face": "Face A", "size": -14, "bold": True, "first": 65, "charset": 1,
     "antialias": 2, "last": 90, "glyphs": [glyph(65, 10, 5), glyph(66, 17, 6, [[65, -1]])]},
    None,
    {"name": "fnt_big", "face": "Face B", "size": 20, "line_height": 30, "sdf_spread": 8,
     "glyphs": [glyph(0x25AF, 12, 7)]},
]

CREATION = (
    show('callc font_add "DejaVuSans.ttf" 12 0 0 32 127')
    + show('callc font_add "NoSuchFace.ttf" 12 0 0 32 127')
    + show('callc font_delete 3')
    + show('callc font_add "DejaVuSans" 12 0 0 32 127')
    + show('callc font_add "bundled.ttf" 12 0 0 32 127')
    + '  callc font_enable_effects 4 1\n  popz.v\n'
    + '  callc game_end\n  popz.v\n')


class FontChunkTest(unittest.TestCase):
    def manifest(self, version):
        return {"version": version, "header": {"room_order": [0]}, "fonts": FONTS,
                "code": [{"asm": ".script rc locals=2\n%s  exit.e\n" % CREATION}],
                "rooms": [{"name": "rm", "creation_code": "rc"}]}

    def test_the_chunk_lists_back_in_both_layouts(self):
        for version, size in ((17, -14.0), (16, -14)):
            with self.subTest(version=version), temp_dir() as d:
                fonts = dump_game(build_game(d, self.manifest(version)))
                chunk = [c for c in fonts["chunks"] if c["tag"] == "FONT"][0]["content"]["fonts"]
                self.assertIsNone(chunk[1])
                self.assertEqual(chunk[0]["size"], size)
                self.assertEqual((chunk[0]["first"], chunk[0]["charset"], chunk[0]["antialias"]), (65, 1, 2))
                self.assertEqual(chunk[0]["glyphs"][1]["kerning"], [[65, -1]])
                self.assertEqual([g["char"] for g in chunk[2]["glyphs"]], [0x25AF])
                self.assertEqual(chunk[2].get("line_height"), 30 if version >= 17 else None)

    def test_the_room_adds_and_deletes_fonts(self):
        for version in (17, 16):
            with self.subTest(version=version), temp_dir() as d:
                # A font file beside the game file is found in the bundle.
                shutil.copy(DEJAVU, os.path.join(d, "bundled.ttf"))
                code, out, err = run_runner(["-game", build_game(d, self.manifest(version)), "-noaudio"], cwd=d)
                self.assertEqual(code, 0, out + err)
                lines = out.splitlines()
                # The file font takes slot 3 after the chunk's three; the
                # missing one adds nothing; deleting 3 (which answers 1)
                # leaves it empty and the next font (found with ".ttf"
                # added) takes slot 4, the bundle's slot 5.
                missing = "FreeType :: unable to find font file NoSuchFace.ttf"
                self.assertIn(missing, lines)
                at = lines.index(missing)
                self.assertEqual(lines[at - 1:at + 5], ["ref font 3", missing, "ref font -1", "1", "ref font 4",
                                                     "ref font 5"])
    def test_a_glyph_past_the_file_ends_the_load(self):
        # One version 17 font record whose one glyph offset points past the
        # file, in a FONT chunk appended to a built game.
        record = bytes(56) + (1).to_bytes(4, "little") + (0x7FFFFFF0).to_bytes(4, "little")
        with temp_dir() as d:
            game = build_game(d, {"version": 17, "header": {"room_order": [0]}, "rooms": [{"name": "rm"}]})
            with open(game, "rb") as f:
                data = bytearray(f.read())
            body = (1).to_bytes(4, "little") + (len(data) + 16).to_bytes(4, "little") + record
            data += b"FONT" + len(body).to_bytes(4, "little") + body
            data[4:8] = (len(data) - 8).to_bytes(4, "little")
            with open(game, "wb") as f:
                f.write(data)
            code, out, err = run_runner(["-game", game, "-noaudio"], cwd=d)
        self.assertEqual(code, 1, out + err)
        self.assertIn("Game data: chunk FONT is malformed (font record past the file)", out + err)

class FontScaleTest(unittest.TestCase):
    def test_string_widths_of_a_scaled_font_stay_in_range(self):
        # (scale_x of the file's font, the width of "AA" with the two 5-pixel glyphs; the widest line
        # counts from 0)
        cases = [(2, "20"), (1e30, "2147483647"), (-1e30, "0")]
        for scale, width in cases:
            with self.subTest(scale=scale), temp_dir() as d:
                font = {"name": "fnt", "face": "Face", "size": 10, "first": 65, "last": 65, "scale_x": scale,
                        "glyphs": [glyph(65, 10, 5)]}
                creation = ("  callc draw_set_font 0\n  popz.v\n" + show('callc string_width "AA"')
                            + "  callc game_end\n  popz.v\n")
                manifest = {"version": 17, "header": {"room_order": [0]}, "fonts": [font],
                            "code": [{"asm": ".script rc locals=2\n%s  exit.e\n" % creation}],
                            "rooms": [{"name": "rm", "creation_code": "rc"}]}
                code, out, err = run_runner(["-game", build_game(d, manifest), "-noaudio"], cwd=d)
                self.assertEqual(code, 0, out + err)
                lines = out.splitlines()
                self.assertEqual(lines[lines.index("About to startroom") + 1], width, out)


class SpriteFontBuiltinsTest(unittest.TestCase):
    def test_sprite_fonts_are_added_replaced_and_refused(self):
        creation = (
            show('callc font_add_get_enable_aa')
            + show('callc font_add_sprite_ext 0 "AB" 1 1')
            + show('callc font_add_sprite 0 65 0 0')
            + show('callc font_replace_sprite_ext 1 0 "xyz" 0 0')
            + show('callc font_enable_effects 1 1')
            + show('callc font_delete 0')
            + show('callc font_add_sprite 4 65 0 0')
            + '  callc game_end\n  popz.v\n')
        manifest = {
            "version": 17, "header": {"room_order": [0]},
            "textures": [{"pixels": {"fill": "0xFF0000FF"}, "width": 8, "height": 8, "format": "png"}],
            "page_entries": [{"x": 0, "y": 0, "width": 8, "height": 8, "crop_width": 8, "crop_height": 8,
                              "original_width": 8, "original_height": 8, "texture": 0}],
            "sprites": [{"name": "spr_glyphs", "width": 8, "height": 8, "frames": [0, 0, 0, 0, 0]}],
            "code": [{"asm": ".script rc locals=2\n%s  exit.e\n" % creation}],
            "rooms": [{"name": "rm", "creation_code": "rc"}]}
        with temp_dir() as d:
            code, out, err = run_runner(["-game", build_game(d, manifest), "-noaudio"], cwd=d)
        lines = out.splitlines()
        first = lines.index("ref font 0")
        # Fonts added start anti-aliased; a deleted font answers 1.
        self.assertEqual(lines[first - 1:first + 5], ["1", "ref font 0", "ref font 1", "1", "0", "1"], out)
        self.assertIn("Trying to create font from non-existing sprite.", out + err)
        self.assertNotIn("###game_end###0", out)
        self.assertNotEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
