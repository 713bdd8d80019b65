"""Asset lookup, tags and room resources of builder-made games with the real
runner: the room's creation code asks the built-ins and prints the answers."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, dump_game, run_runner, temp_dir  # noqa: E402


def push(value):
    """The instructions that push a string, number or bool argument."""
    if isinstance(value, bool):
        return ["  push.b %d" % value, "  conv.b.v"]
    if isinstance(value, str):
        return ['  push.s "%s"' % value, "  conv.s.v"]
    return ["  push.d %s" % value, "  conv.d.v"]


def call(name, *args):
    """A call of a built-in with plain arguments (the first is pushed last)."""
    lines = []
    for value in reversed(args):
        lines += push(value)
    return lines + ["  call.i %s %d" % (name, len(args))]


def show(lines):
    return lines + ["  call.i show_debug_message 1", "  popz.v"]


PROGRAM = [".script room_code"]
PROGRAM += show(call("asset_get_type", "obj_enemy"))
PROGRAM += show(call("asset_get_type", "rm_start"))
PROGRAM += show(call("asset_get_type", "ts_tiles"))
PROGRAM += show(call("asset_get_ids", 0))
PROGRAM += show(call("asset_has_tags", "obj_enemy", "enemy"))
PROGRAM += show(call("asset_has_tags", "obj_other", "enemy"))
PROGRAM += show(call("tag_get_assets", "enemy"))
PROGRAM += show(call("room_get_info", 1, False, True, False))
PROGRAM += show(call("room_duplicate", 1))
PROGRAM += show(call("room_get_name", 2))
PROGRAM += ["  exit.e"]

MANIFEST = {
    "version": 15,
    "header": {"room_order": [0]},
    "code": [{"asm": "\n".join(PROGRAM) + "\n"}],
    "objects": [{"name": "obj_enemy"}, {"name": "obj_other"}],
    "tilesets": [{"name": "ts_tiles", "page": {"width": 16, "height": 16, "original_width": 16,
                                               "original_height": 16}}],
    "rooms": [{"name": "rm_start", "creation_code": "room_code"}, {"name": "rm_empty"}],
    "tags": {"names": ["enemy", "boss"], "assets": [{"kind": 0, "index": 0, "tags": ["enemy", "boss"]}]},
}


# One asset of every kind the lookup reads through the areas' tables, the second of its table where
# the data can hold an empty first slot; paths and timelines are made by the code (the builder writes
# none), so they are named as the runtime names new ones.
KINDS = [
    # (name, kind, index)
    ("__newpath0", 4, 0),
    ("fnt_second", 6, 1),
    ("__newtimeline0", 7, 0),
    ("sh_second", 8, 1),
    ("seq_second", 9, 1),
    ("curve_second", 10, 1),
    ("ps_second", 11, 1),
]

EVERY_KIND = [".script every_kind locals=0"]
EVERY_KIND += ["  call.i path_add 0", "  popz.v", "  call.i timeline_add 0", "  popz.v"]
for _name, _kind, _index in KINDS:
    EVERY_KIND += show(call("asset_get_index", _name))
    EVERY_KIND += show(call("asset_get_type", _name))
    EVERY_KIND += show(call("asset_get_ids", _kind))
EVERY_KIND += ["  exit.e"]

SHADER_VERTEX = """#version 330 core
in vec3 in_Position;
void main() { gl_Position = vec4(in_Position, 1.0); }
"""
SHADER_PIXEL = """#version 330 core
out vec4 o_colour;
void main() { o_colour = vec4(1.0); }
"""
CURVE_CHANNELS = [{"name": "c", "type": 0, "iterations": 4, "points": [[0, 0, 0, 0, 0, 0], [1, 1, 0, 0, 0, 0]]}]

EVERY_KIND_MANIFEST = {
    "version": 15,
    "header": {"room_order": [0]},
    "code": [{"asm": "\n".join(EVERY_KIND) + "\n"}],
    "fonts": [{"name": "fnt_first", "glyphs": []}, {"name": "fnt_second", "glyphs": []}],
    "shaders": [{"name": "sh_first", "vertex": "s.vsh", "fragment": "s.fsh"},
                {"name": "sh_second", "vertex": "s.vsh", "fragment": "s.fsh"}],
    "sequences": [{"name": "seq_first"}, {"name": "seq_second"}],
    "curves": [{"name": "curve_first", "channels": CURVE_CHANNELS},
               {"name": "curve_second", "channels": CURVE_CHANNELS}],
    "particle_emitters": {"entries": [{"name": "em", "mode": 0, "number": 1}]},
    "particle_systems": {"entries": [{"name": "ps_first", "emitters": [0]},
                                     {"name": "ps_second", "emitters": [0]}]},
    "objects": [{"name": "obj"}],
    "rooms": [{"name": "rm", "creation_code": "every_kind"}],
}

REFERENCE_NAMES = {4: "path", 6: "font", 7: "timeline", 8: "shader", 9: "sequence", 10: "animcurve",
                   11: "particle_system_resource"}


class AssetsTest(unittest.TestCase):
    def test_every_kind_is_found_by_name_and_listed(self):
        with temp_dir() as d:
            for name, text in (("s.vsh", SHADER_VERTEX), ("s.fsh", SHADER_PIXEL)):
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            game = build_game(d, EVERY_KIND_MANIFEST)
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            start = out.index("About to startroom\n") + len("About to startroom\n")
            lines = out[start:].splitlines()
            for i, (name, kind, index) in enumerate(KINDS):
                with self.subTest(name=name):
                    reference = "ref %s %d" % (REFERENCE_NAMES[kind], index)
                    self.assertEqual(lines[3 * i:3 * i + 2], [reference, str(kind)], out)
                    self.assertIn(reference, lines[3 * i + 2], out)


    def test_lookup_tags_and_rooms_answer_from_the_game_data(self):
        with temp_dir() as d:
            game = build_game(d, MANIFEST)
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertIn("Process Chunk: TAGS", out)
            start = out.index("About to startroom\n") + len("About to startroom\n")
            lines = out[start:].splitlines()[:10]
            self.assertEqual(lines, [
                "0", "3", "13",
                # The internal object is left out.
                "[ ref object 0,ref object 1 ]",
                "1", "0", '[ "obj_enemy" ]',
                "{ width : 640, height : 480, colour : 12632256, creationCode : -1, physicsWorld : 0, "
                "physicsGravityX : 0, physicsGravityY : 10, physicsPixToMeters : 0.10, enableViews : 0, "
                "clearDisplayBuffer : 1, clearViewportBackground : 0, instances : 0, persistent : 0 }",
                "2", "__newroom2"])

    def test_room_get_info_lists_layers_elements_tiles_and_instances(self):
        program = [".script room_code"] + show(call("room_get_info", 1, False)) + ["  exit.e"]
        rooms = [{"name": "rm_start", "creation_code": "room_code"},
                 {"name": "rm_full", "instances": [{"x": 1, "y": 2, "object": 0, "id": 100001}],
                  "layers": [{"name": "Tiles_1", "id": 1, "type": 4, "depth": 100,
                              "tilemap": {"tileset": 0, "width": 2, "height": 2, "cells": [7, 7, 7, 1]}},
                             {"name": "Instances", "id": 2, "type": 2, "instances": [100001]}]}]
        manifest = dict(MANIFEST, code=[{"asm": "\n".join(program) + "\n"}], rooms=rooms)
        with temp_dir() as d:
            game = build_game(d, manifest)
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            start = out.index("About to startroom\n") + len("About to startroom\n")
            info = out[start:].splitlines()[0]
            for part in ['tiles : [ 7,7,7,1 ]', 'width : 2', 'tileset_index : ref tileset 0',
                         'name : "Tiles_1"', 'inst_id : ref instance 100001', 'object_index : "obj_enemy"',
                         'id : ref instance 100001', 'depth : 100', 'creation_code : -1',
                         'pre_creation_code : -1']:
                self.assertIn(part, info)
            self.assertNotIn("views", info)

    def test_tileset_info_lists_only_the_animated_tiles(self):
        # Rows of two frames: tile 0 [0, 0] and tile 1 [1, 1] do not animate;
        # tile 2 [3, 2] does; tile 3 [3, 0] shows only itself; tile 4 [1, 0]
        # shows tile 1.
        tileset = {"name": "ts_anim", "page": {"width": 64, "height": 32, "original_width": 64,
                                              "original_height": 32, "texture": "3"},
                   "tile_width": 16, "tile_height": 16, "columns": 4, "frame_length": 250000,
                   "frames": [[0, 0], [1, 1], [3, 2], [3, 0], [1, 0]]}
        program = [".script room_code"] + show(call("tileset_get_info", 0)) + show(
            call("tileset_get_name", 0)) + show(call("tileset_get_name", 5)) + show(
            call("tileset_get_info", 5)) + ["  exit.e"]
        manifest = dict(MANIFEST, code=[{"asm": "\n".join(program) + "\n"}], tilesets=[tileset])
        with temp_dir() as d:
            game = build_game(d, manifest)
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            start = out.index("About to startroom\n") + len("About to startroom\n")
            lines = out[start:].splitlines()[:4]
            info, frames = lines[0].split("frames : ")
            self.assertEqual(info, "{ width : 64, height : 32, texture : 3, tile_width : 16, tile_height : 16, "
                                   "tile_horizontal_separator : 0, tile_vertical_separator : 0, tile_columns : 4, "
                                   "tile_count : 5, frame_count : 2, frame_length_ms : 250, ")
            # The frames struct names its members in its own order.
            self.assertIn(frames, ["{ 2 : [ 3,2 ], 4 : [ 1 ] } }", "{ 4 : [ 1 ], 2 : [ 3,2 ] } }"])
            self.assertEqual(lines[1:], ["ts_anim", "<undefined>", "undefined"])

    def test_tags_round_trip_through_the_lister(self):
        with temp_dir() as d:
            game = build_game(d, MANIFEST)
            listed = [c for c in dump_game(game)["chunks"] if c["tag"] == "TAGS"][0]["content"]
            self.assertEqual(listed, {"version": 1, "names": ["enemy", "boss"],
                                      "assets": [{"kind": 0, "index": 0, "tags": ["enemy", "boss"]}]})

    def test_a_tag_chunk_of_another_version_leaves_every_asset_untagged(self):
        manifest = dict(MANIFEST, tags=dict(MANIFEST["tags"], version=2))
        with temp_dir() as d:
            game = build_game(d, manifest)
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertIn("unknown TAGS_VERSION:2 expected:1\n", out)
            self.assertIn("ref object 1 ]\n0\n0\n[  ]\n", out)


if __name__ == "__main__":
    unittest.main()
