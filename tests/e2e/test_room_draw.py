"""The room draw loop in builder-made games run by the real runner offscreen: two views on different
ports each show their part of the room in their port of the window after one frame, the active camera
is the view's camera inside its Draw event and none in Step, view_current is 7 in Post-Draw; a Draw
event that leaves a surface target set gets the unbalanced-stack error and that frame shows neither
the application surface nor the GUI; with the aspect ratio kept, a 640 x 360 application surface in
a 640 x 512 window has 76-pixel bars above and below (the offscreen display is too small for larger
windows; the letterbox arithmetic at larger sizes is a unit test of the draw loop)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_binary, run_runner_env, runner_binary, temp_dir  # noqa: E402
from test_instance_builtins import show  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, say  # noqa: E402

STEP, DRAW, DRAW_GUI, POST_DRAW = (3, 0), (8, 0), (8, 64), (8, 77)
RED, GREEN, BLUE = 0xFF0000FF, 0xFF00FF00, 0xFFFF0000
KEEP_ASPECT = 16
UNBALANCED = "Unbalanced surface stack. You MUST use surface_reset_target() for each set. {1}"


def read(variable):
    return "  push.v %s\n  call.i show_debug_message 1\n  popz.v\n" % variable


def pixels(points):
    return say("pixels") + "".join(show("draw_getpixel_ext", x, y) for x, y in points)


WINDOW_COLOUR = 0x00FF00


def manifest(game, window, flags=0):
    """The game with a red, a green and a blue 4 x 4 sprite (sprites 0, 1, 2)."""
    rows = ("ff0000ff" * 4 + "00ff00ff" * 4 + "0000ffff" * 4) * 4
    entries = [{"x": 4 * i, "y": 0, "width": 4, "height": 4, "crop_width": 4, "crop_height": 4,
                "original_width": 4, "original_height": 4, "texture": 0} for i in range(3)]
    sprites = [{"name": "spr_%d" % i, "width": 4, "height": 4, "frames": [i],
                "bbox": {"left": 0, "top": 0, "right": 3, "bottom": 3}} for i in range(3)]
    return {"version": 15,
            "header": {"project": game.project, "room_order": [0], "window_width": window[0],
                       "window_height": window[1], "info_flags": flags},
            "code": game.code, "objects": game.objects, "rooms": game.rooms,
            "scripts": [{"name": g, "code": g} for g in game.globals], "globals": game.globals,
            "textures": [{"pixels": rows, "width": 12, "height": 4, "format": "raw"}],
            "page_entries": entries, "sprites": sprites}


def sprite_object(game, name, sprite):
    index = game.add_object(name, {})
    game.objects[index]["sprite"] = sprite
    return index


def place(room, index, x, y, scale):
    entry = room["instances"][index]
    entry["x"], entry["y"], entry["scale_x"], entry["scale_y"] = x, y, scale, scale


# The error report ends the process where it stands.
NO_LEAK_CHECK = {"ASAN_OPTIONS": "detect_leaks=0"}


def run(folder, game, window, flags=0, env=None):
    args = ["-game", build_game(folder, manifest(game, window, flags)), "-noaudio"]
    if env is not None:
        return run_runner_env(args, env, cwd=folder)
    return run_binary(runner_binary(), args, cwd=folder)


def after(out, marker, count):
    lines = out.splitlines()
    start = lines.index(marker)
    return lines[start + 1:start + 1 + count]


class RoomDrawTest(unittest.TestCase):
    def test_two_views_draw_into_their_ports_through_their_cameras(self):
        game = Game("RoomDrawViews")
        red = sprite_object(game, "obj_red", 0)
        green = sprite_object(game, "obj_green", 1)
        probe = game.add_object("obj_probe", {
            STEP: say("step") + show("camera_get_active"),
            DRAW: say("draw") + read("builtin.view_current") + show("camera_get_active")
            + "  push.v builtin.view_current\n  call.i view_get_camera 1\n  call.i show_debug_message 1\n"
            "  popz.v\n",
            POST_DRAW: say("post") + read("builtin.view_current"),
            # Corners and middles of both ports, then a pixel of each room half at the seam.
            DRAW_GUI: say("gui") + read("builtin.view_current")
            + pixels([(0, 0), (32, 32), (63, 63), (64, 0), (96, 32), (127, 63)])
            + "  callc game_end\n  popz.v\n"})
        game.add_room("rm", [(red, None), (green, None), (probe, None)])
        room = game.rooms[0]
        room["width"], room["height"] = 128, 64
        # 4 x 4 sprites scaled 8 times: red over room x 0..31, green over 64..95.
        place(room, 0, 0, 0, 8)
        place(room, 1, 64, 0, 8)
        room["views_enabled"] = True
        room["views"] = [{"visible": True, "x": 0, "y": 0, "width": 32, "height": 32,
                          "port_x": 0, "port_y": 0, "port_width": 64, "port_height": 64},
                         {"visible": True, "x": 64, "y": 0, "width": 32, "height": 32,
                          "port_x": 64, "port_y": 0, "port_width": 64, "port_height": 64}]
        with temp_dir() as d:
            code, out, err = run(d, game, (128, 64))
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        self.assertEqual(after(out, "step", 1), ["-1"], out)
        # The Draw event runs once per view with that view's camera active.
        draws = [i for i, line in enumerate(out.splitlines()) if line == "draw"]
        self.assertEqual(len(draws), 2, out)
        lines = out.splitlines()
        for n, at in enumerate(draws):
            view, active, camera = lines[at + 1:at + 4]
            self.assertEqual(view, str(n), out)
            self.assertEqual(active, camera, out)
            self.assertNotEqual(active, "-1", out)
        # The last view's index stays until the frame's draw ends.
        self.assertEqual(after(out, "post", 1), ["7"], out)
        self.assertEqual(after(out, "gui", 1), ["7"], out)
        self.assertEqual(after(out, "pixels", 6), [str(c) for c in [RED] * 3 + [GREEN] * 3], out)

    def test_a_target_left_set_raises_the_unbalanced_stack_error_and_skips_the_frame_output(self):
        game = Game("RoomDrawUnbalanced")
        probe = game.add_object("obj_probe", {
            (OTHER, ROOM_START): "  callc surface_create 8 8\n  pop.v.v global.s\n",
            DRAW: "  callc surface_set_target global.s\n  popz.v\n",
            DRAW_GUI: say("gui")})
        game.add_room("rm", [(probe, None)])
        with temp_dir() as d:
            code, out, err = run(d, game, (64, 64), env=NO_LEAK_CHECK)
        self.assertIn(UNBALANCED, out + err)
        self.assertNotIn("gui", out.splitlines(), out + err)
        self.assertNotEqual(code, 0, out + err)

    def test_keep_aspect_letterboxes_the_application_surface(self):
        game = Game("RoomDrawLetterbox")
        blue = sprite_object(game, "obj_blue", 2)
        probe = game.add_object("obj_probe", {
            (OTHER, ROOM_START): "  callc surface_resize builtin.application_surface 640 360\n  popz.v\n"
            "  callc window_set_colour %d\n  popz.v\n"
            "  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n" % WINDOW_COLOUR,
            # Without views the current view is 0 after the room is drawn.
            POST_DRAW: say("post") + read("builtin.view_current"),
            # The second frame shows the resized surface.
            DRAW_GUI: "  push.v global.frames\n  push.d 1\n  add.d.v\n  pop.v.v global.frames\n"
            "  push.v global.frames\n  push.d 2\n  set.d.v eq\n  bf done\n"
            + pixels([(320, 75), (320, 76), (320, 435), (320, 436), (0, 256), (639, 256)])
            + "  callc game_end\n  popz.v\ndone:\n"})
        game.add_room("rm", [(blue, None), (probe, None)])
        room = game.rooms[0]
        room["width"], room["height"] = 640, 360
        # Blue over the whole room: the surface's picture.
        place(room, 0, 0, 0, 160)
        with temp_dir() as d:
            code, out, err = run(d, game, (640, 512), KEEP_ASPECT)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        # The bars are the window colour, cleared opaque.
        bar = str(0xFF000000 | WINDOW_COLOUR)
        self.assertEqual(after(out, "pixels", 6), [bar, str(BLUE), str(BLUE), bar, str(BLUE), str(BLUE)], out)
        self.assertEqual(after(out, "post", 1), ["0"], out)


if __name__ == "__main__":
    unittest.main()
