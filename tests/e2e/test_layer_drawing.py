"""The layers of a builder-made room drawn by the real runner offscreen: a room with a background, a
tilemap, a sprite asset and instances on two instance layers draws every frame; the Draw events of the
instances run layer by layer from the greatest depth to the smallest, an invisible layer's instance is
not drawn, nor is a deactivated one, and an instance without a Draw event is drawn by its sprite; a
background whose sprite draws by nine slices, and a layer script that raises an error, end the game
through the runtime error report."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_binary, runner_binary, temp_dir  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, count_up, when_equal  # noqa: E402

DRAW = (8, 0)


def say(text):
    return '  callc show_debug_message "%s"\n  popz.v\n' % text


def page_entry(x, y, width, height, texture):
    return {"x": x, "y": y, "width": width, "height": height, "crop_width": width, "crop_height": height,
            "original_width": width, "original_height": height, "texture": texture}


def layered_game(folder):
    game = Game("LayerDrawing")
    # The far instance ends the game in its third Draw event.
    far = game.add_object("obj_far", {DRAW: say("draw far") + count_up("draws") + when_equal("draws", 3, "done")
                                      + "  callc game_end\n  popz.v\ndone:\n"})
    near = game.add_object("obj_near", {DRAW: say("draw near")})
    hidden = game.add_object("obj_hidden", {DRAW: say("draw hidden")})
    plain = game.add_object("obj_plain", {})
    off = game.add_object("obj_off", {DRAW: say("draw off")})
    game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.draws\n")
    game.add_room("rm", [(near, None), (far, None), (hidden, None), (plain, None), (off, None)],
                  creation="  callc instance_deactivate_object %d\n  popz.v\n" % off)
    room = game.rooms[0]
    ids = [e["id"] for e in room["instances"]]
    room["width"], room["height"] = 64, 48
    game.objects[plain]["sprite"] = 0
    room["layers"] = [
        {"name": "Near", "id": 1, "type": 2, "depth": 100, "instances": [ids[4], ids[0], ids[3]]},
        {"name": "Far", "id": 2, "type": 2, "depth": 200, "instances": [ids[1]]},
        {"name": "Hidden", "id": 3, "type": 2, "depth": 150, "visible": False, "instances": [ids[2]]},
        {"name": "Sprites", "id": 4, "type": 3, "depth": 250,
         "assets": {"sprites": [{"name": "s", "sprite": 0, "x": 8, "y": 8}]}},
        {"name": "Tiles", "id": 5, "type": 4, "depth": 300,
         "tilemap": {"tileset": 0, "width": 8, "height": 6, "cells": [1, 0x10000001, 0x20000001, 0x40000001] * 12}},
        {"name": "Backdrop", "id": 6, "type": 1, "depth": 400,
         "background": {"sprite": 0, "stretch": True, "colour": 0xFF808080}},
        {"name": "Colour", "id": 7, "type": 1, "depth": 500, "background": {"sprite": -1, "colour": 0xFF203040}},
    ]
    manifest = {"version": 15, "header": {"project": game.project, "room_order": [0]},
                "code": game.code, "objects": game.objects, "rooms": game.rooms,
                "scripts": [{"name": g, "code": g} for g in game.globals], "globals": game.globals,
                "textures": [{"pixels": {"fill": "0xFF0000FF"}, "width": 8, "height": 8, "format": "png"},
                             {"pixels": {"fill": "0xFF00FF00"}, "width": 16, "height": 8, "format": "png"}],
                "page_entries": [page_entry(0, 0, 8, 8, 0), page_entry(0, 0, 16, 8, 1)],
                "sprites": [{"name": "spr_block", "width": 8, "height": 8, "frames": [0]}],
                "tilesets": [{"name": "ts", "tile_width": 8, "tile_height": 8, "columns": 2, "page": 1,
                              "frames": [[0], [1]]}]}
    return build_game(folder, manifest)


def nine_slice_background_game(folder):
    game = Game("NineSliceBackground")
    probe = game.add_object("obj_probe", {DRAW: say("drawn")})
    game.add_room("rm", [(probe, None)])
    room = game.rooms[0]
    room["width"], room["height"] = 32, 32
    # The background layer lies behind the instance: its error comes first.
    room["layers"] = [
        {"name": "Instances", "id": 1, "type": 2, "depth": 0, "instances": [room["instances"][0]["id"]]},
        {"name": "Backdrop", "id": 2, "type": 1, "depth": 100, "background": {"sprite": 0, "colour": 0xFFFFFFFF}},
    ]
    nine = {"left": 2, "top": 2, "right": 2, "bottom": 2, "enabled": True, "modes": [0, 0, 0, 0, 0]}
    manifest = {"version": 15, "header": {"project": game.project, "room_order": [0]},
                "code": game.code, "objects": game.objects, "rooms": game.rooms,
                "scripts": [{"name": g, "code": g} for g in game.globals], "globals": game.globals,
                "textures": [{"pixels": {"fill": "0xFF0000FF"}, "width": 8, "height": 8, "format": "png"}],
                "page_entries": [page_entry(0, 0, 8, 8, 0)],
                "sprites": [{"name": "spr_sliced", "width": 8, "height": 8, "frames": [0],
                             "extended": {"version": 3, "nine_slice": nine}}]}
    return build_game(folder, manifest)


def failing_layer_game(folder, room_start):
    game = Game("LayerError")
    # An argument of the wrong type: a runtime error in the script.
    game.add_code("scr_fail", '  callc abs "text"\n  popz.v\n')
    game.scripts.append("scr_fail")
    probe = game.add_object("obj_probe", {(OTHER, ROOM_START): room_start, DRAW: say("drawn")})
    game.add_room("rm", [(probe, None)])
    return game.build(folder)


def failing_layer_script_game(folder):
    return failing_layer_game(folder, '  callc layer_script_begin "Instances" 0\n  popz.v\n')


def missing_layer_shader_game(folder):
    return failing_layer_game(folder, '  callc layer_shader "Instances" 5\n  popz.v\n')


def failing_camera_script_game(folder):
    # The default camera draws the room without views; its begin script fails.
    return failing_layer_game(folder, "  push.d 0\n  conv.d.v\n  callc camera_get_default\n"
                              "  call.i camera_set_begin_script 2\n  popz.v\n")


class LayerDrawingTest(unittest.TestCase):
    def test_a_room_with_every_drawn_layer_kind_draws_its_instances_by_depth(self):
        with temp_dir() as d:
            code, out, err = run_binary(runner_binary(), ["-game", layered_game(d), "-noaudio"], cwd=d)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        self.assertNotIn("Error attempting to draw", out + err)
        draws = [line for line in out.splitlines() if line.startswith("draw ")]
        # Each frame: the far layer (depth 200) before the near one (100);
        # the hidden layer's instance and the deactivated one never draw.
        self.assertEqual(draws, ["draw far", "draw near"] * 2 + ["draw far"], out)

    def test_errors_raised_while_layers_draw_end_the_game_with_the_error_report(self):
        cases = [("nine-slice background sprite", nine_slice_background_game,
                  "Background can't draw sprites that have nine-slice drawing enabled"),
                 ("layer begin script", failing_layer_script_game,
                  "abs argument 1 incorrect type (string) expecting a Number"),
                 ("layer shader that names no shader", missing_layer_shader_game, "Illegal shader handle"),
                 ("camera begin script", failing_camera_script_game,
                  "abs argument 1 incorrect type (string) expecting a Number")]
        for label, make_game, message in cases:
            with self.subTest(label), temp_dir() as d:
                code, out, err = run_binary(runner_binary(), ["-game", make_game(d), "-noaudio"], cwd=d,
                                            extra_env={"ASAN_OPTIONS": "detect_leaks=0"})
                self.assertIn(message, out + err)
                # The report ends the game with exit code 1 (no abort) before
                # the instance is drawn.
                self.assertEqual(code, 1, out + err)
                self.assertEqual((out + err).count("ERROR!!! :: "), 1, out + err)
                self.assertNotIn("drawn", out.splitlines(), out)

if __name__ == "__main__":
    unittest.main()
