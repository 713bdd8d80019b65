"""Dynamic texture groups in a builder-made game run by the real runner offscreen: the pages of a
dynamic group live in external PNG files beside the game; drawing its sprite lends the fallback
texture until texturegroup_load has read and decoded them, then draws the page (read back by pixel).
Also the group built-ins' answers and messages, the loader's debug line and the external file name
of a page of no group."""
import json
import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import temp_dir  # noqa: E402
from test_instance_builtins import call, show  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, count_up, run_game, say, when_equal  # noqa: E402

STEP = (3, 0)
GREEN, RED, BLUE = 0xFF00FF00, 0xFF0000FF, 0xFFFF0000


def png_bytes(width, height, rgba, size=None):
    """An RGBA PNG of one colour (bytes R, G, B, A); padded to `size` bytes with a text chunk."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    body = chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    if size is None:
        return head + body
    pad = size - len(head) - len(body) - 12 - 2
    assert pad >= 0
    return head + chunk(b"tEXt", b"c\0" + b"x" * pad) + body


def page_entry(width, height, texture):
    return {"x": 0, "y": 0, "width": width, "height": height, "crop_width": width, "crop_height": height,
            "original_width": width, "original_height": height, "texture": texture}


def draw_and_read(sprite, x):
    return call("draw_sprite", sprite, 0, x, 10) + show("draw_getpixel_ext", x + 1, 11)


def group_game():
    g = Game("TextureLoading")
    start = (call("texture_debug_messages", 1)
             + say("default") + show("texturegroup_load", '"Default"') + show("texturegroup_unload", '"Default"')
             + show("texturegroup_get_status", '"Default"')
             + say("unknown") + show("texturegroup_load", '"Nope"') + show("texturegroup_get_status", '"Nope"')
             + say("explicit") + call("texturegroup_set_mode", 1)
             + draw_and_read("i:0", 10) + show("texturegroup_get_status", '"Level1"')
             + say("bad fallback") + call("texturegroup_set_mode", 0, 0, 99)
             + say("load") + show("texturegroup_load", '"Level1"') + show("texturegroup_load", '"Level1"')
             + show("texturegroup_get_status", '"Level1"')
             + say("no prefetch") + show("texturegroup_load", '"Level2"', 0) + show("texturegroup_get_status", '"Level2"')
             + say("lists") + show("texture_is_ready", '"Level1"')
             + "  callc texturegroup_get_textures \"Level1\"\n  pop.v.v global.t\n"
             + show("array_length", "global.t") + show("array_get", "global.t", 0)
             + "  callc texturegroup_get_names\n  pop.v.v global.t\n"
             + show("array_length", "global.t") + show("array_get", "global.t", 2)
             + "  callc texturegroup_get_sprites \"Nope\"\n  pop.v.v global.t\n" + show("array_length", "global.t")
             + "  push.d 0\n  pop.v.d global.loaded\n  push.d 0\n  pop.v.d global.frames\n"
             + "  push.d 0\n  pop.v.d global.l2\n")
    # Drawn and read back in the step, as in Room Start (outside the room's draw).
    step = (count_up("frames") + when_equal("frames", 600, "wait") + say("gave up") + call("game_end")
            + "wait:\n"
            + when_equal("l2", 0, "l2done")
            + "  callc texturegroup_get_status \"Level2\"\n  pop.v.v global.s2\n"
            + when_equal("s2", 1, "l2check") + "  b l2done\nl2check:\n"
            + say("status2") + show("texturegroup_get_status", '"Level2"') + "  push.d 1\n  pop.v.d global.l2\n"
            + "l2done:\n"
            + "  callc texturegroup_get_status \"Level1\"\n  pop.v.v global.status\n"
            + when_equal("status", 1, "changed") + "  b stepdone\nchanged:\n"
            + when_equal("loaded", 0, "stepdone") + when_equal("l2", 1, "stepdone") + say("status") + show("texturegroup_get_status", '"Level1"')
            + "  push.d 1\n  pop.v.d global.loaded\nstepdone:\n"
            + when_equal("loaded", 1, "drawdone") + say("drawn") + draw_and_read("i:0", 30)
            # The page of no group loads on demand.
            + draw_and_read("i:1", 50) + show("texture_is_ready", '"Level1"')
            + show("texturegroup_load", '"Level1"')
            + say("flush") + call("texture_flush", '"Level1"') + show("texturegroup_get_status", '"Level1"')
            + show("texture_is_ready", '"Level1"')
            + call("texture_prefetch", '"Level1"') + show("texturegroup_get_status", '"Level1"')
            + say("unload") + show("texturegroup_unload", '"Level1"') + show("texturegroup_get_status", '"Level1"')
            + "  push.d 2\n  pop.v.d global.loaded\n"
            + "  b enddone\ndrawdone:\n"
            + when_equal("loaded", 2, "enddone") + count_up("after") + when_equal("after", 30, "enddone")
            + say("end") + call("game_end") + "enddone:\n")
    obj = g.add_object("obj_loader", {(OTHER, ROOM_START): start, STEP: step})
    g.add_global("  push.d 0\n  pop.v.d global.after\n")
    g.add_room("rm", [(obj, None)])
    g.extra = {
        "texture_groups": [{"name": "Level1", "directory": "tex", "extension": ".png", "load_type": 1,
                            "textures": [1]},
                           {"name": "Default", "textures": [0]},
                           {"name": "Level2", "extension": ".png", "load_type": 1, "textures": [3]}],
        "textures": [{"pixels": {"fill": "0x%08X" % GREEN}, "width": 2, "height": 2, "format": "png"},
                     {"external": True, "width": 4, "height": 4, "group_page": 0},
                     {"external": True, "width": 4, "height": 4},
                     {"external": True, "width": 4, "height": 4, "group_page": 2}],
        "page_entries": [page_entry(4, 4, 1), page_entry(2, 2, 0), page_entry(4, 4, 2)],
        "embedded_images": [{"name": "fallbacktexture", "page": 1}],
        "sprites": [{"name": "spr_level", "width": 4, "height": 4,
                     "bbox": {"left": 0, "top": 0, "right": 3, "bottom": 3}, "frames": [0]},
                    {"name": "spr_loose", "width": 4, "height": 4,
                     "bbox": {"left": 0, "top": 0, "right": 3, "bottom": 3}, "frames": [2]}],
    }
    return g


def after(lines, marker, count):
    start = lines.index(marker)
    return lines[start + 1:start + 1 + count]


class TextureLoadingTest(unittest.TestCase):
    def test_a_dynamic_group_draws_the_fallback_until_its_external_page_is_loaded(self):
        with temp_dir() as d:
            game = group_game().build(d)
            os.makedirs(os.path.join(d, "tex"))
            with open(os.path.join(d, "tex", "Level1_0.png"), "wb") as f:
                f.write(png_bytes(4, 4, (255, 0, 0, 255), size=1234))
            loose = png_bytes(4, 4, (0, 0, 255, 255))
            with open(os.path.join(d, "texture_2.vvtex"), "wb") as f:
                f.write(loose)
            with open(os.path.join(d, "Level2_2.png"), "wb") as f:
                f.write(loose)
            code, out, err, _ = run_game(game, d)
        everything = out + err
        self.assertEqual(code, 0, everything)
        self.assertNotIn("gave up", out, everything)
        self.assertNotIn("LeakSanitizer", err)
        lines = out.splitlines()
        # A default group "loads" at once (with its message); it cannot be unloaded.
        self.assertEqual(after(lines, "default", 5), [
            'TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - '
            '"Default" is of type Default', "0",
            "TextureLoadManager::UnloadGroup(): Texture group Default is in WAD and can't be unloaded", "-1",
            "2"], everything)
        self.assertEqual(after(lines, "unknown", 4), [
            'texturegroup_load(): Texture group "Nope" not found', "-1",
            "texturegroup_load(): Texture group Nope not found", "-1"], everything)
        # Explicit mode: the draw lends the fallback and starts no load.
        self.assertEqual(after(lines, "explicit", 2), [str(GREEN), "0"], everything)
        self.assertEqual(after(lines, "bad fallback", 1),
                         ["texturegroup_mode: Specified sprite 99 does not exist, switching back to default"])
        # The first asynchronous load is taken, the second refused while pending; then loading.
        self.assertEqual(after(lines, "load", 3), ["0", "-1", "1"], everything)
        # Without prefetch: loading, then loaded (no GPU copy asked for); read from the group's
        # name and page index without a directory.
        self.assertEqual(after(lines, "no prefetch", 2), ["0", "1"], everything)
        self.assertEqual(after(lines, "status2", 1), ["2"], everything)
        self.assertIn("Loaded texture - Level2_2.png - %d(%08x)" % (len(loose), len(loose)), lines, everything)
        # Not ready before its load; the group lists (an unknown group gives an empty array).
        self.assertEqual(after(lines, "lists", 6), ["0", "1", "1", "3", "Level2", "0"], everything)
        # Loaded with its GPU copy (prefetch is the default): fetched.
        self.assertEqual(after(lines, "status", 1), ["3"], everything)
        self.assertIn("Loaded texture - tex/Level1_0.png - 1234(000004d2)", lines, everything)
        self.assertIn("Loaded texture - texture_2.vvtex - %d(%08x)" % (len(loose), len(loose)), lines, everything)
        # The page itself, then the page of no group (loaded by the draw, synchronously drawn once
        # it is in: the fallback first), then a load of the loaded group answers 0 at once.
        drawn = after(lines, "drawn", 4)
        self.assertEqual(drawn[0], str(RED), everything)
        self.assertIn(drawn[1], (str(GREEN), str(BLUE)), everything)
        self.assertEqual(drawn[2:], ["1", "0"], everything)
        # Flushing drops the GPU copies (loaded, not fetched, not ready); prefetching makes them again.
        self.assertEqual(after(lines, "flush", 3), ["2", "0", "3"], everything)
        self.assertEqual(after(lines, "unload", 2), ["0", "0"], everything)
        self.assertIn("end", lines, everything)

    def test_the_game_ends_while_a_group_is_loading(self):
        # The loads still in flight are dropped with the run state: a clean end, nothing left over.
        g = Game("TextureLoading")
        g.add_room("rm", [], creation=show("texturegroup_load", '"Level1"') + call("game_end"))
        g.extra = {"texture_groups": [{"name": "Level1", "extension": ".png", "load_type": 1, "textures": [0]}],
                   "textures": [{"external": True, "width": 1024, "height": 1024, "group_page": 0}]}
        with temp_dir() as d:
            game = g.build(d)
            with open(os.path.join(d, "Level1_0.png"), "wb") as f:
                f.write(png_bytes(1024, 1024, (255, 0, 0, 255)))
            code, out, err, _ = run_game(game, d)
        self.assertEqual(code, 0, out + err)
        self.assertIn("0", out.splitlines(), out + err)
        self.assertNotIn("LeakSanitizer", err)

    def test_a_group_whose_page_is_missing_or_does_not_decode_ends_its_load(self):
        # Without the failure marked, both loads would stay "loading" for good.
        g = Game("TextureLoading")
        start = (show("texturegroup_load", '"Missing"') + show("texturegroup_load", '"Broken"')
                 + "  push.d 0\n  pop.v.d global.frames\n")
        step = (count_up("frames")
                + "  callc texturegroup_get_status \"Missing\"\n  pop.v.v global.a\n"
                + "  callc texturegroup_get_status \"Broken\"\n  pop.v.v global.b\n"
                + when_equal("frames", 600, "wait") + say("gave up") + call("game_end") + "wait:\n"
                + when_equal("a", 1, "check") + "  b done\ncheck:\n"
                + when_equal("b", 1, "end") + "  b done\nend:\n"
                + say("ended") + "  callc show_debug_message global.a\n  popz.v\n"
                + "  callc show_debug_message global.b\n  popz.v\n" + call("game_end") + "done:\n")
        obj = g.add_object("obj_loader", {(OTHER, ROOM_START): start, STEP: step})
        g.add_room("rm", [(obj, None)])
        g.extra = {"texture_groups": [{"name": "Missing", "extension": ".png", "load_type": 1, "textures": [0]},
                                      {"name": "Broken", "extension": ".png", "load_type": 1, "textures": [1]}],
                   "textures": [{"external": True, "width": 4, "height": 4, "group_page": 0},
                                {"external": True, "width": 4, "height": 4, "group_page": 0}]}
        with temp_dir() as d:
            game = g.build(d)
            with open(os.path.join(d, "Broken_0.png"), "wb") as f:
                f.write(png_bytes(4, 4, (255, 0, 0, 255))[:40])
            code, out, err, _ = run_game(game, d)
        everything = out + err
        self.assertEqual(code, 0, everything)
        self.assertNotIn("gave up", out, everything)
        self.assertEqual(after(out.splitlines(), "ended", 2), ["0", "0"], everything)


if __name__ == "__main__":
    unittest.main()
