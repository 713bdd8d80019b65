"""The GUI size, the window-to-GUI mouse mapping and the application surface switches in builder-made
games run by the real runner offscreen: display_get_gui_width/height answer the set size, the window
over the maximise scales, or the application surface; a GUI size of half the window doubles what the
Draw GUI event draws, and a new size set inside the GUI pass applies to the rest of it; the mouse maps
through the maximise offsets at once; with the application surface disabled the room is drawn straight
to the window and enabling it again brings back the size it had; with its drawing disabled the window
shows the GUI pass but not the room."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import temp_dir  # noqa: E402
from test_instance_builtins import show  # noqa: E402
from test_room_draw import BLUE, RED, after, pixels, place, run, sprite_object  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, count_up, say, when_equal  # noqa: E402

STEP, DRAW_GUI = (3, 0), (8, 64)
C_BLUE = 0xFF0000
WINDOW_COLOUR = 0x00FF00


def call(function, *args):
    return "  callc %s %s\n  popz.v\n" % (function, " ".join(str(a) for a in args))


def red_room_game(project, size, probe_events):
    """A room of the given size covered by the red sprite, with a probe object that has the events."""
    game = Game(project)
    red = sprite_object(game, "obj_red", 0)
    probe = game.add_object("obj_probe", probe_events)
    game.add_room("rm", [(red, None), (probe, None)])
    room = game.rooms[0]
    room["width"], room["height"] = size
    place(room, 0, 0, 0, max(size) // 4)
    return game


def gui_size():
    return show("display_get_gui_width") + show("display_get_gui_height")


class GuiDisplayTest(unittest.TestCase):
    def run_ok(self, game, window, env=None):
        with temp_dir() as d:
            code, out, err = run(d, game, window, env=env)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        return out

    def test_the_gui_size_follows_the_settings_the_window_and_the_application_surface(self):
        # A 101 x 75 window: halves are truncated.
        start = (say("start") + gui_size()
                 + call("display_set_gui_size", 640, 360) + gui_size()
                 + call("display_set_gui_maximise", 2, 2) + gui_size()
                 + call("display_set_gui_maximize", -1, -1) + gui_size()
                 # A scale of 0 counts as 1.
                 + call("display_set_gui_maximise", 3, 0) + gui_size()
                 + say("results") + show("display_set_gui_maximise", 1, 1)
                 + show("display_set_gui_size", -1, -1)
                 + call("surface_resize", "builtin.application_surface", 60, 40))
        # Once the surface exists, a GUI without a size of its own is the surface's size.
        gui = (say("gui") + gui_size() + call("display_set_gui_maximise", 4, 5) + gui_size()
               + "  callc game_end\n  popz.v\n")
        game = red_room_game("GuiSize", (101, 75), {(OTHER, ROOM_START): start, DRAW_GUI: gui})
        out = self.run_ok(game, (101, 75))
        self.assertEqual(after(out, "start", 10),
                         ["101", "75", "640", "360", "50", "37", "101", "75", "33", "75"], out)
        # display_set_gui_maximise leaves its result alone; display_set_gui_size answers 0.
        self.assertEqual(after(out, "results", 2), ["undefined", "0"], out)
        self.assertEqual(after(out, "gui", 4), ["60", "40", "25", "15"], out)

    def test_a_half_size_gui_doubles_the_gui_pass_and_a_new_size_applies_at_once(self):
        gui = (call("draw_set_colour", C_BLUE) + call("draw_rectangle", 0, 0, 10, 10, "b:0")
               + pixels([(1, 1), (19, 19), (30, 30), (30, 1)])
               # Set inside the GUI pass: the next rectangle is drawn at the window's scale.
               + call("display_set_gui_size", 640, 480)
               + call("draw_rectangle", 100, 0, 110, 10, "b:0")
               + pixels([(105, 5), (205, 5)])
               + say("position") + show("application_get_position")
               + "  callc game_end\n  popz.v\n")
        game = red_room_game("GuiScale", (640, 480), {
            (OTHER, ROOM_START): call("display_set_gui_size", 320, 240), DRAW_GUI: gui})
        out = self.run_ok(game, (640, 480))
        lines = out.splitlines()
        first = lines.index("pixels")
        self.assertEqual(lines[first + 1:first + 5], [str(BLUE), str(BLUE), str(RED), str(RED)], out)
        second = lines.index("pixels", first + 1)
        self.assertEqual(lines[second + 1:second + 3], [str(BLUE), str(RED)], out)
        self.assertEqual(after(out, "position", 1), ["[ 0,0,640,480 ]"], out)

    def test_the_mouse_maps_into_the_gui_through_the_maximise_offsets(self):
        # The offscreen mouse stays at the window's origin (0, 0).
        gui = (say("gui") + show("device_mouse_x_to_gui", 0) + show("device_mouse_y_to_gui", 0)
               # Inside the GUI pass the inverse matrix is rebuilt at once: window x 0 is
               # (0 - (320 - 320 + 10)) / 2 = -5 and y 0 is -(240 - 240 + 20) / 2 = -10.
               + call("display_set_gui_maximise", 2, 2, 10, 20)
               + show("device_mouse_x_to_gui", 0) + show("device_mouse_y_to_gui", 0)
               # A 320 x 240 GUI over the window: (0, 0) stays (0, 0).
               + call("display_set_gui_size", 320, 240)
               + show("device_mouse_x_to_gui", 0) + show("device_mouse_y_to_gui", 0)
               # A device outside 0 to 9 leaves the result as it was.
               + show("device_mouse_x_to_gui", 10) + show("device_mouse_y_to_gui", -1)
               + "  callc game_end\n  popz.v\n")
        game = red_room_game("GuiMouse", (640, 480), {DRAW_GUI: gui})
        out = self.run_ok(game, (640, 480))
        self.assertEqual(after(out, "gui", 8), ["0", "0", "-5", "-10", "0", "0", "undefined", "undefined"],
                         out)

    def test_a_disabled_application_surface_draws_the_room_on_the_window_and_comes_back_at_its_size(self):
        surface = "builtin.application_surface"
        probe = {
            (OTHER, ROOM_START): "  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n"
            + call("surface_resize", surface, 32, 16),
            DRAW_GUI: count_up("frames")
            # Frame 2 has the resized surface; it is switched off.
            + when_equal("frames", 2, "third") + say("second") + show("surface_get_width", surface)
            + call("application_surface_enable", "b:0") + show("application_surface_is_enabled")
            # Frame 3 draws without it: the room is on the window all the same.
            + "third:\n" + when_equal("frames", 3, "fourth") + say("third")
            + show("surface_exists", surface) + pixels([(32, 32), (63, 63)])
            + call("application_surface_enable", "b:1") + show("application_surface_is_enabled")
            # Frame 4 has it again, at the size it had.
            + "fourth:\n" + when_equal("frames", 4, "done") + say("fourth")
            + show("surface_exists", surface) + show("surface_get_width", surface)
            + show("surface_get_height", surface) + pixels([(32, 32)])
            + "  callc game_end\n  popz.v\ndone:\n"}
        game = red_room_game("GuiSurfaceOff", (64, 64), probe)
        out = self.run_ok(game, (64, 64))
        self.assertEqual(after(out, "second", 2), ["32", "0"], out)
        self.assertEqual(after(out, "third", 5), ["0", "pixels", str(RED), str(RED), "1"], out)
        self.assertEqual(after(out, "fourth", 5), ["1", "32", "16", "pixels", str(RED)], out)

    def test_with_its_drawing_disabled_the_window_shows_the_gui_pass_but_not_the_room(self):
        start = (call("application_surface_draw_enable", 0.4)
                 + call("window_set_colour", WINDOW_COLOUR) + say("enabled") + show("application_surface_is_enabled"))
        gui = (call("draw_set_colour", C_BLUE) + call("draw_rectangle", 0, 0, 10, 10, "b:0")
               + pixels([(5, 5), (32, 32)]) + "  callc game_end\n  popz.v\n")
        game = red_room_game("GuiSurfaceHidden", (64, 64), {(OTHER, ROOM_START): start, DRAW_GUI: gui})
        out = self.run_ok(game, (64, 64))
        self.assertEqual(after(out, "enabled", 1), ["1"], out)
        # The window is cleared with the window colour, which is opaque.
        self.assertEqual(after(out, "pixels", 2), [str(BLUE), str(0xFF000000 | WINDOW_COLOUR)], out)


if __name__ == "__main__":
    unittest.main()
