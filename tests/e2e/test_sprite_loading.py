"""Sprites loaded at run time in a builder-made game run by the real runner offscreen: sprite_add of
a strip file cut into frames, of a missing file, and of URLs served by a small server on 127.0.0.1
that the test starts (a 404 with no body, a PNG); sprite_add_ext of a file (trimmed frame entries),
of a missing file, of a URL, and of a file whose sprite is deleted while its load is pending;
sprite_replace from a file; undecodable files. Every finished load reports the image-loaded event (60)."""
import http.server
import json
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_instance_builtins import call, show  # noqa: E402
from test_texture_loading import png_bytes  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, count_up, say, when_equal  # noqa: E402

import struct  # noqa: E402
import zlib  # noqa: E402

STEP = (3, 0)
IMAGE_LOADED = (7, 60)


def strip_png():
    """100 x 10, three 33-pixel frames: each frame opaque only over x 5..9, y 2..6 of itself."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = []
    for y in range(10):
        row = bytearray(b"\0")
        for x in range(100):
            inside = x < 99 and 5 <= x % 33 <= 9 and 2 <= y <= 6
            row += bytes((255, 0, 0, 255)) if inside else bytes((0, 0, 0, 0))
        rows.append(bytes(row))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 100, 10, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


IMAGE = png_bytes(8, 6, (0, 0, 255, 255))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/image.png":
            self.send_response(200)
            self.send_header("Content-Length", str(len(IMAGE)))
            self.end_headers()
            self.wfile.write(IMAGE)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


def keep(variable, call_line):
    return call_line + "  pop.v.v global.%s\n" % variable


def loading_game(base):
    g = Game("SpriteLoading")
    start = (
        "  push.d 0\n  pop.v.d global.events\n  push.d 0\n  pop.v.d global.frames\n"
        + say("strip")
        + keep("strip", '  callc sprite_add "strip.png" 3 0 0 0 0\n')
        + show("sprite_get_width", "global.strip") + show("sprite_get_number", "global.strip")
        + show("sprite_get_height", "global.strip")
        + say("missing") + show("sprite_add", '"missing.png"', 1, 0, 0, 0, 0)
        + keep("next", '  callc sprite_add "strip.png" 1 0 0 0 0\n')
        + show("real", "global.strip") + show("real", "global.next")
        + show("sprite_get_width", "global.next")
        # A PNG whose first byte is FF is taken for nothing else.
        + say("ff") + show("sprite_add", '"ff.png"', 1, 0, 0, 0, 0)
        # More frames than the strip has columns: refused.
        + say("too many") + show("sprite_add", '"strip.png"', 101, 0, 0, 0, 0)
        + keep("many", '  callc sprite_add_ext "strip.png" 101 0 0 0\n')
        + say("replace") + show("sprite_replace", "global.next", '"strip.png"', 4, 0, 0, 0, 0)
        + show("sprite_get_width", "global.next")
        + say("ids")
        + show("sprite_add", '"%s/none"' % base, 1, 0, 0, 0, 0)
        + keep("url", '  callc sprite_add "%s/image.png" 1 0 0 0 0\n' % base)
        + show("real", "global.url")
        + keep("ext", '  callc sprite_add_ext "strip.png" 3 1 2 0\n')
        + show("real", "global.ext")
        + show("sprite_add_ext", '"missing.png"', 1, 0, 0, 0)
        + keep("gone", '  callc sprite_add_ext "strip.png" 3 0 0 1\n')
        + show("real", "global.gone")
        + call("sprite_delete", "global.gone")
        + keep("exturl", '  callc sprite_add_ext "%s/image.png" 2 0 0 1\n' % base)
        + show("real", "global.exturl")
        # A URL's sprite exists at once, empty, until its download is in.
        + show("sprite_get_number", "global.url") + show("sprite_get_width", "global.url")
        + keep("bad", '  callc sprite_add_ext "bad.png" 1 0 0 0\n') + show("real", "global.bad"))
    event = ("  callp json_encode builtin.async_load\n" + count_up("events")
             + '  callc ds_map_find_value builtin.async_load "id"\n  pop.v.v global.done\n'
             + "  push.v global.done\n  push.v global.ext\n  set.v.v eq\n  bf notext\n"
             + say("ext loaded") + show("sprite_get_width", "global.ext") + show("sprite_get_number", "global.ext")
             + show("sprite_get_bbox_left", "global.ext") + show("sprite_get_bbox_right", "global.ext")
             + show("sprite_get_bbox_top", "global.ext") + show("sprite_get_bbox_bottom", "global.ext")
             + show("sprite_get_xoffset", "global.ext") + show("sprite_get_yoffset", "global.ext")
             + "  callc sprite_get_uvs global.ext 1\n  pop.v.v global.u\n" + show("array_get", "global.u", 4)
             + "notext:\n"
             + "  push.v global.done\n  push.v global.url\n  set.v.v eq\n  bf noturl\n"
             + say("url loaded") + show("sprite_get_width", "global.url") + "noturl:\n")
    step = (count_up("frames") + when_equal("events", 8, "wait") + say("all events") + call("game_end")
            + "wait:\n" + when_equal("frames", 1200, "go") + say("gave up") + call("game_end") + "go:\n")
    obj = g.add_object("obj_loading", {(OTHER, ROOM_START): start, IMAGE_LOADED: event, STEP: step})
    g.add_room("rm", [(obj, None)])
    return g


def after(lines, marker, count):
    start = lines.index(marker)
    return lines[start + 1:start + 1 + count]


class SpriteLoadingTest(unittest.TestCase):
    def test_sprites_added_from_files_and_urls(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            base = "http://127.0.0.1:%d" % server.server_address[1]
            with temp_dir() as d:
                game = loading_game(base).build(d)
                with open(os.path.join(d, "strip.png"), "wb") as f:
                    f.write(strip_png())
                with open(os.path.join(d, "ff.png"), "wb") as f:
                    f.write(b"\xff" + strip_png()[1:])
                with open(os.path.join(d, "bad.png"), "wb") as f:
                    f.write(strip_png()[:8] + b"\0\0\0\rIHDR" + b"\xff" * 40)
                code, out, err = run_runner_env(["-game", game], {"XDG_DATA_HOME": d}, cwd=d)
        finally:
            server.shutdown()
            server.server_close()
        everything = out + err
        self.assertEqual(code, 0, everything)
        self.assertIn("all events", out, everything)
        self.assertNotIn("LeakSanitizer", err)
        # The decoder's own report of a file that does not decode comes from the loading thread,
        # between any two lines of the game's; the statuses below check that failure.
        lines = [line for line in out.splitlines() if not line.startswith("ReadPNG :: ")]
        # 100 pixels in 3 frames: 33-pixel frames.
        self.assertEqual(after(lines, "strip", 3), ["33", "3", "10"], everything)
        # A missing file: -1, and the next sprite takes the very next slot.
        missing = after(lines, "missing", 4)
        self.assertEqual(missing[0], "ref sprite -1", everything)
        self.assertEqual(int(missing[2]), int(missing[1]) + 1, everything)
        self.assertEqual(missing[3], "100", everything)
        self.assertEqual(after(lines, "replace", 2), ["ref sprite 1", "25"], everything)
        self.assertEqual(after(lines, "ff", 1), ["ref sprite -1"], everything)
        self.assertEqual(after(lines, "too many", 2),
                         ["CSprite::LoadStrip :: Unable to load sprite data", "ref sprite -1"], everything)
        ids = after(lines, "ids", 9)
        self.assertEqual(ids[6:8], ["0", "1"], everything)
        ids = ids[:6] + ids[8:]
        self.assertTrue(ids[0].startswith("ref sprite "), everything)
        url, ext, missing_ext, gone, ext_url, bad = (int(ids[1]), int(ids[2]), ids[3], int(ids[4]), int(ids[5]),
                                                     int(ids[6]))
        self.assertEqual(missing_ext, "ref sprite -1", everything)
        events = [json.loads(line) for line in lines if line.startswith("{")]
        by_key = {(e["filename"], e["id"]): e for e in events}
        for e in events:
            self.assertEqual(set(e), {"filename", "id", "http_status", "status"}, e)
        # A 404 with no body: "status" -1 (the new sprite stays empty).
        none = [e for e in events if e["filename"] == base + "/none"]
        self.assertEqual([(e["http_status"], e["status"]) for e in none], [(404, -1)], everything)
        self.assertEqual((by_key[(base + "/image.png", url)]["status"],
                          by_key[(base + "/image.png", url)]["http_status"]), (0, 200))
        self.assertEqual(after(lines, "url loaded", 1), ["8"], everything)
        self.assertEqual(by_key[("strip.png", ext)]["status"], 0, everything)
        self.assertEqual(by_key[("missing.png", -1)]["status"], -3, everything)
        # Deleted while pending: cancelled.
        self.assertEqual(by_key[("strip.png", gone)]["status"], -2, everything)
        self.assertEqual(by_key[(base + "/image.png", ext_url)]["status"], 0, everything)
        # Bytes that do not decode: the decode's failure status, the sprite left empty.
        self.assertEqual(by_key[("bad.png", bad)]["status"], -5, everything)
        many = [e for e in events if e["filename"] == "strip.png" and e["status"] not in (0, -2)]
        self.assertEqual([e["status"] for e in many], [-5], everything)
        # The fetched strip: 33-pixel frames, the box of the opaque pixels, the given origin, and
        # frame 1's entry trimmed to x 5 of its frame.
        self.assertEqual(after(lines, "ext loaded", 9), ["33", "3", "5", "9", "2", "6", "1", "2", "5"],
                         everything)


if __name__ == "__main__":
    unittest.main()
