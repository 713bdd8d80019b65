"""The texture coordinates of page entries in a builder-made game run by the
real runner offscreen: a tile set's texture value and uvs, the same uvs from
texture_get_uvs of that value (a pointer, printed in hex), the whole texture
for a texture id or -1, and the message for a tile set that does not exist."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, temp_dir  # noqa: E402


def show(call):
    """Assembly lines that print what the call returns."""
    return "  %s\n  pop.v.v local.a\n  callc show_debug_message local.a\n  popz.v\n" % call


CREATION = (
    '  callc tileset_get_texture 0\n  pop.v.v local.t\n'
    + show('callc string local.t')
    + show('callc tileset_get_uvs 0')
    + show('callc texture_get_uvs local.t')
    + show('callc texture_get_uvs 0')
    + show('callc texture_get_uvs -1')
    + show('call.i missing_tileset 0')
    + '  callc game_end\n  popz.v\n')

MISSING = """.script missing_tileset
  push.d -1
  conv.d.v
  push.d @catch
  conv.d.v
  call.i @@try_hook@@ 2
  popz.v
  callc tileset_get_texture 5
  ret.v
catch:
  call.i @@try_unhook@@ 0
  popz.v
  push.i -9
  push.v stack.message
  call.i @@finish_catch@@ 0
  popz.v
  ret.v
"""


class TextureUVsTest(unittest.TestCase):
    def test_tile_set_and_page_entry_uvs(self):
        # The entry covers (16, 8)-(48, 24) of a 64 x 32 page, offset (2, 3),
        # cropped to 30 x 14 of an original 40 x 20.
        entry = {"x": 16, "y": 8, "width": 32, "height": 16, "x_offset": 2, "y_offset": 3,
                 "crop_width": 30, "crop_height": 14, "original_width": 40, "original_height": 20,
                 "texture": 0}
        manifest = {
            "version": 15, "header": {"room_order": [0]},
            "code": [{"asm": ".script rc locals=2\n%s  exit.e\n" % CREATION}, {"asm": MISSING}],
            "scripts": [{"name": "missing_tileset", "code": "missing_tileset"}],
            "page_entries": [entry],
            "textures": [{"pixels": {"fill": "0xFF0000FF"}, "width": 64, "height": 32, "format": "png"}],
            "tilesets": [{"name": "ts", "version": 1, "page": 0}],
            "objects": [{"name": "obj", "events": []}],
            "rooms": [{"name": "rm", "layers": [], "creation_code": "rc"}]}
        with temp_dir() as d:
            game = build_game(d, manifest)
            code, out, err = run_runner(["-game", game, "-noaudio"], cwd=d)
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        start = lines.index("About to startroom") + 1
        uvs = "[ 0.25,0.25,0.75,0.75,2,3,0.75,0.70 ]"
        whole = "[ 0,0,1,1,0,0,1,1 ]"
        self.assertEqual(lines[start:start + 6],
                         ["%016X" % (1 << 24), uvs, uvs, whole, whole,
                          "Trying to get texture from non-existing tileset."], out)


if __name__ == "__main__":
    unittest.main()
