"""Texture groups, page entries, texture pages and embedded images in a
builder-made game run by the real runner offscreen: the room's creation code
asks the used fraction of a tile set's texture and of no texture."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, temp_dir  # noqa: E402


def show(call):
    """Assembly lines that print what the call returns."""
    return "  %s\n  pop.v.v local.a\n  callc show_debug_message local.a\n  popz.v\n" % call


CREATION = (
    '  callc tileset_get_info 0\n  pop.v.v local.b\n'
    + '  callc variable_struct_get local.b "texture"\n  pop.v.v local.b\n'
    + show('callc string local.b')
    + show('callc texture_get_width local.b')
    + show('callc texture_get_height local.b')
    + show('callc texture_get_width -1')
    + show('callc texture_get_height 99')
    + '  callc texture_preload local.b\n  popz.v\n'
    + '  callc texture_set_priority local.b 3\n  popz.v\n'
    + '  callc game_end\n  popz.v\n')

def page_entry(width, height, texture):
    return {"x": 0, "y": 0, "width": width, "height": height, "crop_width": width, "crop_height": height,
            "original_width": width, "original_height": height, "texture": texture}


class TexturesTest(unittest.TestCase):
    def test_tile_set_texture_and_no_texture(self):
        # Page 0 is a PNG in the file, page 1 external (a dynamic group's); the
        # tile set's entry names page 1, the fallback's page 0, and one entry
        # names a page that does not exist.
        manifest = {
            "version": 15, "header": {"room_order": [0]},
            "code": [{"asm": ".script rc locals=2\n%s  exit.e\n" % CREATION}],
            "texture_groups": [{"name": "Level1", "directory": "tex", "extension": ".png", "load_type": 1,
                                "textures": [1]},
                               {"name": "__VV__runner", "textures": [0]}],
            "page_entries": [page_entry(64, 32, 1), page_entry(2, 2, 0), page_entry(1, 1, "5")],
            "embedded_images": [{"name": "fallbacktexture", "page": 1}],
            "textures": [{"pixels": {"fill": "0xFF0000FF"}, "width": 2, "height": 2, "format": "png"},
                         {"external": True, "width": 64, "height": 32}],
            "tilesets": [{"name": "ts", "version": 1, "page": 0}],
            "objects": [{"name": "obj", "events": []}],
            "rooms": [{"name": "rm", "layers": [], "creation_code": "rc"}]}
        with temp_dir() as d:
            game = build_game(d, manifest)
            code, out, err = run_runner(["-game", game, "-noaudio"], cwd=d)
        self.assertEqual(code, 0, out + err)
        for tag in ("TGIN", "TPAG", "TXTR", "EMBI"):
            self.assertIn("Process Chunk: " + tag, out)
        # The entry naming page 5 is reported once.
        self.assertEqual(out.count("what!!!!"), 1, out)
        lines = out.splitlines()
        start = lines.index("1")
        self.assertEqual(lines[start:start + 5], ["1", "1", "1", "1", "1"], out)


if __name__ == "__main__":
    unittest.main()
