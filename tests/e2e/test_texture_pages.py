"""Texture pages the runner cannot use: a builder-made game whose one page's
image bytes are replaced by a damaged or short image fails its load with a
message naming the page and exit code 1 (never an abort), while pages that
can be used run."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, temp_dir  # noqa: E402


def noise_pixels(count):
    """Hex text of count opaque pixels that compress badly (a PNG with room for the replacements)."""
    words, state = [], 12345
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        words.append("%08x" % (0xFF000000 | (state & 0xFFFFFF)))
    return "".join(words)


MANIFEST = {
    "version": 15, "header": {"room_order": [0]},
    "code": [{"asm": ".script rc locals=0\n  callc game_end\n  popz.v\n  exit.e\n"}],
    "textures": [{"pixels": noise_pixels(16 * 16), "width": 16, "height": 16, "format": "png"}],
    "objects": [{"name": "obj", "events": []}],
    "rooms": [{"name": "rm", "layers": [], "creation_code": "rc"}]}


def replace_page_image(path, blob):
    """Puts blob in place of page 0's image in the game file and sets the page's data length."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    u32 = lambda at: struct.unpack_from("<I", data, at)[0]  # noqa: E731
    at = 8
    while at + 8 <= len(data):
        tag, length = bytes(data[at:at + 4]), u32(at + 4)
        if tag == b"TXTR":
            entry = u32(at + 8 + 4)
            image = u32(entry + 24)
            assert len(blob) <= u32(entry + 8), "the page has no room for the replacement"
            data[image:image + len(blob)] = blob
            struct.pack_into("<I", data, entry + 8, len(blob))
            with open(path, "wb") as f:
                f.write(bytes(data))
            return
        at += 8 + length
    raise AssertionError("no TXTR chunk")


def dds(width, height, mips, data_bytes):
    header = bytearray(128)
    header[0:4] = b"DDS "
    for offset, value in ((4, 124), (12, height), (16, width), (28, mips), (76, 32), (80, 4)):
        struct.pack_into("<I", header, offset, value)
    header[84:88] = b"DXT5"
    return bytes(header) + bytes(data_bytes)


def raw(width, height, data_bytes):
    return b"RAW " + struct.pack("<III", width, height, 0) + bytes(data_bytes)


# A JPEG frame header of width 0, then the end of the image.
JPEG_ZERO_WIDTH = bytes([0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x11,
                         0x00, 0xFF, 0xD9])


class TexturePagesTest(unittest.TestCase):
    def test_pages_that_cannot_be_used_fail_the_load(self):
        cases = [
            ("jpeg frame of width 0", JPEG_ZERO_WIDTH, "header"),
            ("jpeg without a frame", bytes([0xFF, 0xD8, 0xFF, 0xD9]), "header"),
            ("png cut after its signature", b"\x89PNG\r\n\x1a\n" + bytes(8), "header"),
            ("gif cut in its header", b"GIF89a\x00\x00\x00", "header"),
            ("dds of width 0", dds(0, 4, 1, 16), "header"),
            ("dds short of its first level", dds(64, 64, 1, 16), "shorter"),
            ("raw short of its pixels", raw(64, 64, 16), "shorter"),
            ("usable dds with a mip count past its chain", dds(4, 4, 0x7FFFFFFF, 48), None),
            ("usable raw", raw(2, 2, 16), None),
        ]
        for name, blob, fault in cases:
            with self.subTest(name), temp_dir() as d:
                game = build_game(d, MANIFEST)
                replace_page_image(game, blob)
                code, out, err = run_runner(["-game", game, "-noaudio"], cwd=d)
                self.assertNotIn("terminate called", err)
                if fault is None:
                    self.assertEqual(code, 0, out + err)
                    continue
                self.assertEqual(code, 1, out + err)
                self.assertIn("Game data: texture page 0 cannot be used:", out + err)
                self.assertIn(fault, out + err)


if __name__ == "__main__":
    unittest.main()
