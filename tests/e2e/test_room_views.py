"""Views of builder-made rooms drawn by the real runner offscreen: a port-space layer ("gui_layer" in its
name) draws in port pixels, does not scroll with its view, lands in each port of two views and leaves
the view's camera as it was, while the GUI pass draws it in GUI space; the window colour of the options
chunk clears the application surface around the ports; a view with its own surface draws into that
surface, ignores its port and leaves the surface stack balanced; the cursor sprite is drawn at the
mouse with the frame counter as its image, after the GUI pass, and a cursor sprite that names no
sprite draws nothing."""
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_binary, run_runner_env, runner_binary, temp_dir  # noqa: E402
from test_room_draw import BLUE, GREEN, RED, after, manifest, pixels  # noqa: E402
from test_surfaces import read_png  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, count_up, say, when_equal  # noqa: E402

STEP, DRAW_GUI = (3, 0), (8, 64)
ROOM_GREY = 0xFFC0C0C0


def sprite(name, index, x, y, scale=1):
    return {"name": name, "sprite": index, "x": x, "y": y, "scale_x": scale, "scale_y": scale}


def sprite_layer(name, depth, layer_id, *sprites):
    return {"name": name, "id": layer_id, "type": 3, "depth": depth, "assets": {"sprites": list(sprites)}}


def end_at(frame):
    """Counts the frames in global.frames and ends the game in the given one."""
    return count_up("frames") + when_equal("frames", frame, "go_on") + "  callc game_end\n  popz.v\ngo_on:\n"


def run(folder, game, window, extra=None):
    data = manifest(game, window)
    data.update(extra or {})
    path = build_game(folder, data)
    return run_binary(runner_binary(), ["-game", path, "-noaudio"], cwd=folder)


def probe_game(name, gui, room_start=""):
    game = Game(name)
    game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
    probe = game.add_object("obj_probe", {(OTHER, ROOM_START): room_start or say("start"),
                                          DRAW_GUI: gui})
    game.add_room("rm", [(probe, None)])
    room = game.rooms[0]
    room["views_enabled"] = True
    return game, room


def add_red_instance(game, room, scale):
    """An instance of a red-sprite object at (0, 0), scaled, on the room's instance layer."""
    red = game.add_object("obj_red", {})
    game.objects[red]["sprite"] = 0
    room["instances"].append({"object": red, "id": game.next_id, "x": 0, "y": 0,
                              "scale_x": scale, "scale_y": scale})
    room["layers"][0]["instances"].append(game.next_id)


def show_view_camera_x():
    return "  callc view_get_camera 0\n  call.i camera_get_view_x 1\n  call.i show_debug_message 1\n  popz.v\n"


class PortSpaceLayerTest(unittest.TestCase):
    def test_a_port_space_layer_stays_in_port_pixels_while_its_view_scrolls(self):
        # The view looks at room x 100..163; the room layers scroll with it, the port-space layer
        # (between them in depth) does not, and the layer drawn after it still scrolls.
        game, room = probe_game("PortSpaceScroll", say("frame") + show_view_camera_x()
                                + pixels([(9, 9), (15, 15), (17, 17), (21, 41), (41, 25), (2, 60)])
                                + end_at(2))
        room["width"], room["height"] = 256, 64
        room["views"] = [{"visible": True, "x": 100, "y": 0, "width": 64, "height": 64,
                          "port_x": 0, "port_y": 0, "port_width": 64, "port_height": 64}]
        room["layers"] = [
            sprite_layer("Back", 100, 2, sprite("back", 0, 140, 24, 2)),
            sprite_layer("gui_layer_hud", 0, 3, sprite("hud", 1, 8, 8, 2)),
            sprite_layer("Front", -100, 4, sprite("front", 2, 120, 40, 2)),
            dict(room["layers"][0], depth=-200),
        ]
        with temp_dir() as d:
            code, out, err = run(d, game, (64, 64))
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        lines = out.splitlines()
        frames = [i for i, line in enumerate(lines) if line == "frame"]
        self.assertEqual(len(frames), 2, out)
        for at in frames:
            # The camera keeps its rectangle: port space puts it back after the layer.
            self.assertEqual(lines[at + 1], "100", out)
            self.assertEqual(lines[at + 3:at + 9],
                             [str(c) for c in (GREEN, GREEN, ROOM_GREY, BLUE, RED, ROOM_GREY)], out)

    def test_a_port_space_layer_lands_in_the_port_of_each_view(self):
        game, room = probe_game("PortSpaceTwoViews", pixels([(9, 9), (73, 9), (1, 33), (81, 33), (41, 9), (105, 9)])
                                + "  callc game_end\n  popz.v\n")
        room["width"], room["height"] = 128, 64
        # Each view shows 32 x 32 room pixels in a 64 x 64 port: room layers are drawn twice as big.
        room["views"] = [{"visible": True, "x": 0, "y": 0, "width": 32, "height": 32,
                          "port_x": 0, "port_y": 0, "port_width": 64, "port_height": 64},
                         {"visible": True, "x": 64, "y": 0, "width": 32, "height": 32,
                          "port_x": 64, "port_y": 0, "port_width": 64, "port_height": 64}]
        room["layers"] = [
            sprite_layer("Room", 100, 2, sprite("red", 0, 0, 16, 2), sprite("blue", 2, 72, 16, 2)),
            sprite_layer("the_gui_layer", 0, 3, sprite("hud", 1, 8, 8, 2)),
            dict(room["layers"][0], depth=-200),
        ]
        with temp_dir() as d:
            code, out, err = run(d, game, (128, 64))
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        self.assertEqual(after(out, "pixels", 6),
                         [str(c) for c in (GREEN, GREEN, RED, BLUE, ROOM_GREY, ROOM_GREY)], out)

    def test_the_passes_after_the_views_draw_port_space_layers_in_window_space(self):
        # The GUI pass runs with view_current 7; the port of view 7 (at x 32) does not move what an
        # instance on a port-space layer draws in its Draw GUI event.
        game, room = probe_game("PortSpaceGui", pixels([(9, 9), (41, 9)]) + "  callc game_end\n  popz.v\n")
        hud = game.add_object("obj_hud", {DRAW_GUI: "  callc draw_sprite 1 0 8 8\n  popz.v\n"})
        room["instances"].append({"object": hud, "id": game.next_id, "x": 0, "y": 0})
        room["layers"] = [dict(room["layers"][0], depth=-100),
                          {"name": "gui_layer", "id": 2, "type": 2, "depth": 0, "instances": [game.next_id]}]
        room["width"], room["height"] = 64, 64
        room["views"] = [{"visible": True, "x": 0, "y": 0, "width": 64, "height": 64,
                          "port_x": 0, "port_y": 0, "port_width": 64, "port_height": 64}] + [
            {"visible": False, "port_x": 32, "port_y": 0, "port_width": 32, "port_height": 32}] * 7
        with temp_dir() as d:
            code, out, err = run(d, game, (64, 64))
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        self.assertEqual(after(out, "pixels", 2), [str(GREEN), str(ROOM_GREY)], out)


class WindowColourTest(unittest.TestCase):
    def test_the_options_window_colour_clears_around_the_ports(self):
        # Two 16 x 16 ports at (0, 0) and (32, 32) of a 48 x 48 window; the rest of the application
        # surface keeps the clear. 0xBBGGRR 0x123456 reads back as 0xFF123456 (opaque).
        game, room = probe_game("WindowColourViews", pixels([(40, 8), (8, 40), (24, 24), (4, 4), (36, 36)])
                                + "  callc game_end\n  popz.v\n",
                                room_start=say("colour") + "  callc window_get_colour\n"
                                "  call.i show_debug_message 1\n  popz.v\n")
        add_red_instance(game, room, 4)
        room["width"], room["height"] = 64, 64
        room["clear_view_background"] = True
        room["show_colour"] = False
        room["clear_display_buffer"] = False
        room["views"] = [{"visible": True, "x": 0, "y": 0, "width": 16, "height": 16,
                          "port_x": port, "port_y": port, "port_width": 16, "port_height": 16}
                         for port in (0, 32)]
        with temp_dir() as d:
            code, out, err = run(d, game, (48, 48), {"options": {"window_colour": 0x123456}})
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        self.assertEqual(after(out, "colour", 1), [str(0x123456)], out)
        window = str(0xFF123456)
        self.assertEqual(after(out, "pixels", 5), [window, window, window, str(RED), str(RED)], out)


class ViewSurfaceTest(unittest.TestCase):
    def test_a_view_with_a_surface_draws_into_it_at_the_surface_size(self):
        # The view shows room 0..15 through a 64 x 64 port; with its own 32 x 32 surface it draws
        # there (the 8 x 8 red sprite covers 16 x 16 surface pixels) and not into its port.
        start = ("  callc surface_create 32 32\n  pop.v.v global.s\n"
                 "  callc view_set_surface_id 0 global.s\n  popz.v\n")
        surface_pixels = say("surface") + "".join(
            "  callc surface_getpixel_ext global.s %d %d\n  call.i show_debug_message 1\n  popz.v\n" % p
            for p in [(1, 1), (14, 14), (17, 17), (30, 30)])
        game, room = probe_game("ViewSurface", say("gui") + surface_pixels + pixels([(20, 20), (40, 40)])
                                + end_at(2), room_start=start)
        add_red_instance(game, room, 2)
        room["width"], room["height"] = 64, 64
        room["clear_view_background"] = True
        room["views"] = [{"visible": True, "x": 0, "y": 0, "width": 16, "height": 16,
                          "port_x": 0, "port_y": 0, "port_width": 64, "port_height": 64}]
        with temp_dir() as d:
            code, out, err = run(d, game, (64, 64), {"options": {"window_colour": 0x00FF00}})
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        self.assertNotIn("Unbalanced surface stack", out + err)
        lines = out.splitlines()
        self.assertEqual(lines.count("gui"), 2, out)
        self.assertEqual(after(out, "surface", 4), [str(RED), str(RED), str(ROOM_GREY), str(ROOM_GREY)], out)
        # The application surface shows only the view-background clear.
        self.assertEqual(after(out, "pixels", 2), [str(GREEN), str(GREEN)], out)


class CursorSpriteTest(unittest.TestCase):
    CURSOR = 3

    def cursor_game(self, name, cursor):
        """Sets the cursor sprite and the mouse at (20, 20); each Step from the third frame saves the
        window as it was presented (with the cursor), and the fourth frame ends the game."""
        start = ("  push.d %d\n  conv.d.v\n  pop.v.v builtin.cursor_sprite\n"
                 "  callc window_mouse_set 20 20\n  popz.v\n" % cursor)
        game, room = probe_game(name, say("gui") + end_at(4), room_start=start)
        saver = game.add_object("obj_saver", {STEP: "".join(
            when_equal("frames", n, "skip%d" % n) + '  callc screen_save "frame%d.png"\n  popz.v\nskip%d:\n' % (n, n)
            for n in (2, 3))})
        room["instances"].append({"object": saver, "id": game.next_id, "x": 0, "y": 0})
        room["layers"][0]["instances"].append(game.next_id)
        room["views_enabled"] = False
        room["width"], room["height"] = 64, 64
        return game

    def run_cursor(self, game):
        with temp_dir() as d:
            data = manifest(game, (64, 64))
            # Sprite 3: two frames, red then blue.
            data["sprites"].append({"name": "spr_cursor", "width": 4, "height": 4, "frames": [0, 2],
                                    "bbox": {"left": 0, "top": 0, "right": 3, "bottom": 3}})
            path = build_game(d, data)
            code, out, err = run_runner_env(["-game", path, "-noaudio"],
                                            {"XDG_DATA_HOME": os.path.join(d, "data")}, cwd=d)
            saved = {os.path.basename(p): read_png(p)
                     for p in glob.glob(os.path.join(d, "data", "**", "frame*.png"), recursive=True)}
        return code, out, err, saved

    @staticmethod
    def at(png, x, y):
        width, height, rows = png
        return rows[y][x]

    def test_the_cursor_sprite_is_drawn_at_the_mouse_with_the_frame_counter_as_image(self):
        code, out, err, saved = self.run_cursor(self.cursor_game("CursorSprite", self.CURSOR))
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        self.assertEqual(sorted(saved), ["frame2.png", "frame3.png"], out + err)
        red, blue, grey = (255, 0, 0, 255), (0, 0, 255, 255), (192, 192, 192, 255)
        colours = [self.at(saved[name], 21, 21) for name in ("frame2.png", "frame3.png")]
        # Consecutive frames show the two images of the sprite.
        self.assertEqual(sorted(colours), sorted([red, blue]), colours)
        for name in ("frame2.png", "frame3.png"):
            png = saved[name]
            self.assertEqual(self.at(png, 20, 20), self.at(png, 23, 23), name)
            self.assertEqual(self.at(png, 19, 19), grey, name)
            self.assertEqual(self.at(png, 24, 24), grey, name)

    def test_a_cursor_sprite_that_names_no_sprite_draws_nothing(self):
        code, out, err, saved = self.run_cursor(self.cursor_game("CursorMissing", 99))
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        self.assertEqual(sorted(saved), ["frame2.png", "frame3.png"], out + err)
        for png in saved.values():
            self.assertEqual({self.at(png, x, y) for x in range(16, 28) for y in range(16, 28)},
                             {(192, 192, 192, 255)})


if __name__ == "__main__":
    unittest.main()
