"""The camera and view built-ins in a builder-made game run by the real runner: the room's
creation code makes cameras, reads their matrices, looks at the room's own view camera, changes a
view port, and ends with a camera_copy_transforms call that raises its message; a camera's update or
end script that destroys its own camera leaves the game running."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_binary, run_runner_env, runner_binary, temp_dir  # noqa: E402
from test_transitions import OTHER, ROOM_START, Game, say  # noqa: E402

NO_LEAK_CHECK = {"ASAN_OPTIONS": "detect_leaks=0"}


def show(call):
    """Assembly lines that print what the call returns."""
    return "  %s\n  pop.v.v local.a\n  callc show_debug_message local.a\n  popz.v\n" % call


def keep(call, local):
    return "  %s\n  pop.v.v local.%s\n" % (call, local)


def elements(array, indices):
    return "".join(show("callc array_get local.%s %d" % (array, i)) for i in indices)


CREATION = (
    show("callc camera_get_default")
    + show("callc camera_get_active")
    # The room's view 0 shows a copy of the camera its view entry made.
    + keep("callc view_get_camera 0", "v")
    + show("callc camera_get_view_width local.v")
    + show("callc camera_get_view_target local.v")
    # A view index outside 0..7 means view 0.
    + "  callc view_set_xport 9 33\n  popz.v\n"
    + show("callc view_get_xport 0")
    + keep("callc camera_create_view 0 0 320 240", "c")
    + show("pushl.v local.c")
    + keep("callc camera_get_view_mat local.c", "m")
    + elements("m", [12, 13, 14])
    + show("callc camera_get_view_speed_x local.c")
    # The projection set as 1..16 reads back with its second column negated.
    + keep("callc array_create 16 0", "p")
    + "".join("  callc array_set local.p %d %d\n  popz.v\n" % (i, i + 1) for i in range(16))
    + "  callc camera_set_proj_mat local.c local.p\n  popz.v\n"
    + keep("callc camera_get_proj_mat local.c", "m")
    + elements("m", [0, 1, 5, 9, 13, 15])
    + "  callc camera_copy_transforms local.c local.c\n  popz.v\n"
    + show('push.s "not reached"'))

ROOM = {"name": "rm", "creation_code": "rc", "views_enabled": True,
        "views": [{"visible": True, "width": 320, "height": 240, "follow": 0}]}

BANNER = "#" * 92
DRAW_GUI = (8, 64)

# A script that destroys the camera of view 0.
DESTROY_VIEW_CAMERA = (say("script ran") + "  callc view_get_camera 0\n  pop.v.v local.c\n"
                       "  callc camera_destroy local.c\n  popz.v\n")
# The script's value as a script index, or as a method of it.
BY_INDEX = "  push.d 0\n  conv.d.v\n"
AS_METHOD = "  push.d 100000\n  conv.d.v\n  call.i undef 0\n  call.i method 2\n"


def script_game(setter, value):
    """View 0's camera given the script by the setter at room start; the game ends in its third
    frame's Draw GUI."""
    game = Game("CameraScripts")
    game.add_code("scr", DESTROY_VIEW_CAMERA)
    game.code[-1]["asm"] = game.code[-1]["asm"].replace(".script scr", ".script scr locals=1")
    game.add_code("undef", "")
    game.scripts += ["scr", "undef"]
    frames = "  push.v global.f\n  push.d 1\n  add.d.v\n  pop.v.v global.f\n"
    probe = game.add_object("obj_probe", {
        (OTHER, ROOM_START): "  push.d 0\n  conv.d.v\n  pop.v.v global.f\n" + value
        + "  callc view_get_camera 0\n  call.i %s 2\n  popz.v\n" % setter,
        DRAW_GUI: frames + "  push.v global.f\n  push.d 3\n  set.d.v eq\n  bf done\n" + say("ending")
        + "  callc game_end\n  popz.v\ndone:\n"})
    game.add_room("rm", [(probe, None)])
    room = game.rooms[0]
    room["views_enabled"] = True
    room["views"] = [{"visible": True, "width": 64, "height": 64, "port_width": 64, "port_height": 64}]
    return game


class CamerasTest(unittest.TestCase):
    def test_the_creation_code_makes_and_reads_cameras(self):
        manifest = {"version": 15, "header": {"room_order": [0]},
                    "code": [{"asm": ".script rc locals=6\n%s  exit.e\n" % CREATION}],
                    "objects": [{"name": "obj", "events": []}], "rooms": [ROOM]}
        with temp_dir() as d:
            code, out, err = run_runner_env(["-game", build_game(d, manifest), "-noaudio"], NO_LEAK_CHECK, cwd=d)
        self.assertEqual(code, 1, out + err)
        lines = out.splitlines()
        start = lines.index("0")
        # The default camera is 0, the view entry's camera 1, the running room's copy 2 (following
        # object 0); no camera is active outside a view's drawing.
        self.assertEqual(lines[start:start + 6], ["0", "-1", "320", "ref instance 0", "33", "3"])
        # The view looks at (160, 120) from z = -16000; its speeds are unlimited.
        self.assertEqual(lines[start + 6:start + 10], ["-160", "-120", "16000", "-1"])
        self.assertEqual(lines[start + 10:start + 16], ["1", "-2", "-6", "-10", "-14", "16"])
        self.assertNotIn("not reached", out)
        self.assertIn("camera_copy_transforms() - source and destination cameras are the same", err)

    def test_a_camera_script_may_destroy_its_own_camera(self):
        cases = [("update script by index", "camera_set_update_script", BY_INDEX),
                 ("update script as a method", "camera_set_update_script", AS_METHOD),
                 ("begin script", "camera_set_begin_script", BY_INDEX),
                 ("end script", "camera_set_end_script", BY_INDEX)]
        for label, setter, value in cases:
            with self.subTest(label):
                with temp_dir() as d:
                    code, out, err = run_binary(runner_binary(), ["-game", script_game(setter, value).build(d),
                                                                  "-noaudio"], cwd=d)
                self.assertEqual(code, 0, out + err)
                self.assertNotIn("AddressSanitizer", err)
                # It ran once: the view has no camera afterwards.
                self.assertEqual(out.splitlines().count("script ran"), 1, out)
                self.assertIn("ending", out.splitlines())


if __name__ == "__main__":
    unittest.main()
