"""Tile sets of builder-made game files with the real runner."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, dump_game, run_runner, temp_dir  # noqa: E402

TILESETS = [
    {"name": "ts_plain", "version": 1, "page": {"width": 32, "height": 32, "original_width": 32,
                                                "original_height": 32}},
    None,
    {"name": "ts_tiles", "tile_width": 16, "tile_height": 16, "horizontal_separator": 2,
     "vertical_separator": 2, "columns": 4, "frame_length": 100000, "frames": [[0, 0], [1, 1], [2, 1]]},
]


def chunk_body(data, tag):
    at = 8
    while at + 8 <= len(data):
        length = struct.unpack_from("<I", data, at + 4)[0]
        if data[at:at + 4] == tag:
            return at + 8
        at += 8 + length
    raise AssertionError("no chunk " + tag.decode())


class TilesetsTest(unittest.TestCase):
    def test_tilesets_load_and_list(self):
        with temp_dir() as d:
            game = build_game(d, {"version": 15, "tilesets": TILESETS})
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertIn("Process Chunk: BGND", out)
            self.assertIn("Entering main loop.", out)
            listed = [c for c in dump_game(game)["chunks"] if c["tag"] == "BGND"][0]["content"]["tilesets"]
            self.assertEqual([t and t["name"] for t in listed], ["ts_plain", None, "ts_tiles"])
            self.assertEqual(listed[2]["frames"], [[0, 0], [1, 1], [2, 1]])
            self.assertEqual((listed[2]["tile_count"], listed[2]["frame_count"]), (3, 2))

    def test_malformed_chunk_ends_with_exit_code_1(self):
        # The last entry's tile count runs its frame table past the file.
        with temp_dir() as d:
            game = build_game(d, {"version": 15, "tilesets": TILESETS})
            with open(game, "rb") as f:
                data = bytearray(f.read())
            entry = struct.unpack_from("<I", data, chunk_body(data, b"BGND") + 12)[0]
            struct.pack_into("<I", data, entry + 48, 0x1000000)
            with open(game, "wb") as f:
                f.write(data)
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d, timeout=30)
            self.assertEqual(code, 1, out + err)
            self.assertIn("Game data: chunk BGND is malformed (tile set frame table outside the file)", out + err)
            self.assertIn("Failed to load the game", out + err)
            self.assertNotIn("Entering main loop.", out)


if __name__ == "__main__":
    unittest.main()
