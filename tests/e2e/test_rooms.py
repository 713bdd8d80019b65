"""Rooms of builder-made game files with the real runner."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, dump_game, run_runner, temp_dir  # noqa: E402

CODE = [{"asm": ".script room_code\n  exit.e\n"}]
ROOMS = [
    {"name": "rm_start", "creation_code": "room_code", "views": [{"visible": True}],
     "instances": [{"x": 1, "y": 2, "object": 0, "id": 100001, "creation_code": "room_code"}],
     "layers": [{"name": "Tiles_1", "id": 1, "type": 4, "depth": 100,
                 "tilemap": {"tileset": "0", "width": 2, "height": 2, "cells": [7, 7, 7, 1]}},
                {"name": "Instances", "id": 2, "type": 2, "instances": [100001]}]},
    None,
]


def chunk_body(data, tag):
    at = 8
    while at + 8 <= len(data):
        length = struct.unpack_from("<I", data, at + 4)[0]
        if data[at:at + 4] == tag:
            return at + 8
        at += 8 + length
    raise KeyError(tag)


class RoomsTest(unittest.TestCase):
    def test_rooms_load_and_list(self):
        with temp_dir() as d:
            game = build_game(d, {"version": 15, "code": CODE, "header": {"room_order": [0]},
                                  "objects": [{"name": "obj_a"}], "rooms": ROOMS})
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertIn("Process Chunk: ROOM", out)
            self.assertIn("Entering main loop.", out)
            listed = [c for c in dump_game(game)["chunks"] if c["tag"] == "ROOM"][0]["content"]["rooms"]
            self.assertEqual([r and r["name"] for r in listed], ["rm_start", None])
            self.assertEqual(listed[0]["layers"][0]["tilemap"]["cells"], [7, 7, 7, 1])
            self.assertEqual(listed[0]["instances"][0]["id"], 100001)

    def test_refused_rooms_end_with_exit_code_1(self):
        def count_past_the_end(data):
            body = chunk_body(data, b"ROOM")
            record = struct.unpack_from("<I", data, body + 4)[0]
            instances = struct.unpack_from("<I", data, record + 48)[0]
            struct.pack_into("<I", data, instances, 0x7FFFFFFF)

        cases = [
            ([{"name": "rm", "legacy_tiles": 1}], None, "Room tiles found"),
            ([{"name": "rm", "legacy_backgrounds": 1}], None, "Background found"),
            ([{"name": "rm", "instances": [{"object": "0"}]}], count_past_the_end,
             "Game data: chunk ROOM is malformed (room instance list outside the file)"),
        ]
        for rooms, edit, message in cases:
            with self.subTest(message=message), temp_dir() as d:
                game = build_game(d, {"version": 15, "code": CODE, "rooms": rooms})
                if edit is not None:
                    with open(game, "rb") as f:
                        data = bytearray(f.read())
                    edit(data)
                    with open(game, "wb") as f:
                        f.write(data)
                code, out, err = run_runner(["-game", game, "-headless"], cwd=d, timeout=30)
                self.assertEqual(code, 1, out + err)
                self.assertIn(message, out + err)
                self.assertIn("Failed to load the game", out + err)
                self.assertNotIn("Entering main loop.", out)


if __name__ == "__main__":
    unittest.main()
