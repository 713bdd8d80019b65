"""Particle systems in builder-made games run by the real runner offscreen: a stream emitter in a room
whose particles march right, saved with screen_save after 30 frames and compared with the positions the
simulation gives (a particle made in update u has moved 3 pixels in each later update), a particle type
drawn with a sprite, and a system of
part_system_create that outlives a change of room while one made on a room layer ends with its room."""
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import run_runner_env, temp_dir  # noqa: E402
from test_layer_drawing import page_entry  # noqa: E402
from test_room_picture import write_png  # noqa: E402
from test_surfaces import read_png  # noqa: E402
from test_transitions import Game, count_up, say, when_equal  # noqa: E402

CREATE, STEP, DRAW_GUI_END = (0, 0), (3, 0), (8, 75)
WIDTH, HEIGHT = 160, 120
FRAMES, INTERVAL, SPEED, ORIGIN = 30, 5, 3, (40, 60)
RED = 0x0000FF  # the engine's colour word: red in the low byte


def call(name, *args):
    """A built-in call whose result is dropped."""
    return "  callc %s %s\n  popz.v\n" % (name, " ".join(str(a) for a in args))


def keep(variable, name, *args):
    """global.<variable> = name(args)."""
    return "  callc %s %s\n  pop.v.v global.%s\n" % (name, " ".join(str(a) for a in args), variable)


def show(name, *args):
    """show_debug_message(name(args))."""
    return "  callc %s %s\n  call.i show_debug_message 1\n  popz.v\n" % (name, " ".join(str(a) for a in args))


def saved_frame(test, game, d):
    """Runs the game; the rows of the frame it saved as room.png."""
    code, out, err = run_runner_env(["-game", game, "-noaudio"], {"XDG_DATA_HOME": os.path.join(d, "data")}, cwd=d)
    saved = glob.glob(os.path.join(d, "data", "**", "room.png"), recursive=True)
    test.assertEqual(code, 0, out + err)
    test.assertNotIn("LeakSanitizer", err)
    test.assertEqual(len(saved), 1, out + err)
    width, height, rows = read_png(saved[0])
    test.assertEqual((width, height), (WIDTH, HEIGHT))
    return out, rows


def lines_before_checked(test, game, code=0):
    """Runs the game, which must print "checked" (and end with the exit code unless that is None): the lines it
    printed before that, and all it printed."""
    with temp_dir() as d:
        exit_code, out, err = run_runner_env(["-game", game.build(d), "-noaudio"], {}, cwd=d)
    if code is not None:
        test.assertEqual(exit_code, code, out + err)
    test.assertNotIn("LeakSanitizer", err)
    lines = out.splitlines()
    test.assertIn("checked", lines, out + err)
    return lines[:lines.index("checked")], out + err


def save_at_frame(frames, lines=""):
    """Draw GUI End: at the given frame the lines, then the frame saved and the game ended."""
    return (count_up("frames") + when_equal("frames", frames, "done") + lines
            + call("screen_save", '"room.png"') + call("game_end") + "done:\n")


def stream_game():
    game = Game("Particles")
    game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
    setup = (keep("ps", "part_system_create") + keep("pt", "part_type_create")
             + call("part_type_shape", "global.pt", 2) + call("part_type_size", "global.pt", 0.125, 0.125, 0, 0)
             + call("part_type_speed", "global.pt", SPEED, SPEED, 0, 0)
             + call("part_type_colour1", "global.pt", RED) + call("part_type_life", "global.pt", 1000, 1000)
             + keep("pe", "part_emitter_create", "global.ps")
             + call("part_emitter_region", "global.ps", "global.pe", ORIGIN[0], ORIGIN[0], ORIGIN[1], ORIGIN[1], 0, 0)
             + call("part_emitter_interval", "global.ps", "global.pe", INTERVAL, INTERVAL, 1)
             + call("part_emitter_stream", "global.ps", "global.pe", "global.pt", 1))
    probe = game.add_object("obj_probe", {
        CREATE: setup,
        DRAW_GUI_END: save_at_frame(FRAMES, show("part_particles_count", "global.ps"))})
    game.add_room("rm", [(probe, None)])
    game.rooms[0]["width"], game.rooms[0]["height"] = WIDTH, HEIGHT
    game.header.update({"window_width": WIDTH, "window_height": HEIGHT})
    return game


class ParticlesTest(unittest.TestCase):
    def test_a_stream_emitter_draws_its_particles_where_the_simulation_puts_them(self):
        with temp_dir() as d:
            out, rows = saved_frame(self, stream_game().build(d), d)
        # An emission in every fifth update, each after that update's move.
        made = list(range(INTERVAL, FRAMES + 1, INTERVAL))
        self.assertIn("\n%d\n" % len(made), "\n" + out, out)
        background = rows[5][5][:3]
        y = ORIGIN[1]
        for update in made:
            x = ORIGIN[0] + SPEED * (FRAMES - update)
            with self.subTest(particle_made_in_update=update):
                self.assertEqual(rows[y][x][:3], (255, 0, 0), (x, y))
                # 8 pixels wide: nothing 7 pixels to its right but the background.
                self.assertEqual(rows[y][x + 7][:3], background, (x + 7, y))
        self.assertEqual(rows[y - 7][ORIGIN[0]][:3], background)

    def test_a_type_with_a_sprite_draws_the_sprite_instead_of_its_shape(self):
        green = [[(0, 255, 0, 255)] * 4 for _ in range(4)]
        game = Game("SpriteParticles")
        game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
        setup = (keep("ps", "part_system_create") + keep("pt", "part_type_create")
                 + call("part_type_sprite", "global.pt", 0, 0, 0, 0)
                 + call("part_particles_create", "global.ps", 80, 60, "global.pt", 1))
        probe = game.add_object("obj_probe", {CREATE: setup, DRAW_GUI_END: save_at_frame(2)})
        game.add_room("rm", [(probe, None)])
        game.rooms[0]["width"], game.rooms[0]["height"] = WIDTH, HEIGHT
        game.header.update({"window_width": WIDTH, "window_height": HEIGHT})
        game.extra.update({"page_entries": [page_entry(0, 0, 4, 4, 0)],
                           "sprites": [{"name": "spr_dot", "width": 4, "height": 4, "frames": [0], "origin": [2, 2]}]})
        with temp_dir() as d:
            write_png(os.path.join(d, "dot.png"), 4, 4, green)
            game.extra["textures"] = [{"image": "dot.png", "format": "png"}]
            _, rows = saved_frame(self, game.build(d), d)
        # The 4 x 4 sprite about its origin covers x 78..81: green there, the background beside it.
        background = rows[5][5][:3]
        self.assertEqual([rows[60][x][:3] for x in (77, 78, 81, 82)], [background, (0, 255, 0), (0, 255, 0), background])

    def test_effects_at_one_depth_share_one_system_on_the_layer_at_that_depth(self):
        depth_of_layer = ("  callc part_system_get_layer 2\n  call.i layer_get_depth 1\n"
                          "  call.i show_debug_message 1\n  popz.v\n")
        game = Game("DepthEffects")
        probe = game.add_object("obj_probe", {CREATE: call("effect_create_depth", -100, 1, 50, 50, 0, 255)
                                              + call("effect_create_depth", -100, 1, 60, 50, 0, 255)
                                              + show("part_particles_count", 2) + show("part_system_exists", 3)
                                              + depth_of_layer + say("checked")
                                              + call("effect_create_layer", '"nope"', 1, 0, 0, 0, 0)})
        game.add_room("rm", [(probe, None)])
        with temp_dir() as d:
            code, out, err = run_runner_env(["-game", game.build(d), "-noaudio"], {}, cwd=d)
        self.assertNotIn("LeakSanitizer", err)
        lines = out.splitlines()
        self.assertIn("checked", lines, out + err)
        at = lines.index("checked")
        # The shared systems are 0 and 1; the depth's own system 2 holds both rings, on the layer at -100.
        self.assertEqual(lines[at - 3:at], ["2", "0", "-100"], out)
        self.assertIn("Specified layer does not exist", out + err)

    def test_a_depth_change_moves_the_system_and_clearing_it_brings_it_back_to_depth_0(self):
        depth = ("  push.v global.ps\n  call.i part_system_get_layer 1\n  call.i layer_get_depth 1\n"
                 "  call.i show_debug_message 1\n  popz.v\n")
        game = Game("ParticleDepth")
        game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
        probe = game.add_object("obj_probe", {
            CREATE: keep("ps", "part_system_create") + call("part_system_depth", "global.ps", 100),
            STEP: count_up("frames") + when_equal("frames", 2, "done") + depth + call("part_system_clear", "global.ps")
            + depth + say("checked") + call("game_end") + "done:\n"})
        game.add_room("rm", [(probe, None)])
        lines, out = lines_before_checked(self, game)
        self.assertEqual(lines[-2:], ["100", "0"], out)

    def test_a_system_of_part_system_create_survives_a_change_of_room_one_on_a_room_layer_does_not(self):
        game = Game("ParticleRooms")
        first = game.add_object("obj_first", {CREATE: keep("ps", "part_system_create")
                                              + keep("pl", "part_system_create_layer", '"Instances"')
                                              + show("part_system_get_layer", "global.pl")
                                              + call("room_goto_next")})
        second = game.add_object("obj_second", {CREATE: show("part_system_exists", "global.ps")
                                                + show("part_system_exists", "global.pl") + say("checked")
                                                + call("game_end")})
        game.add_room("rm_first", [(first, None)])
        game.add_room("rm_second", [(second, None)])
        with temp_dir() as d:
            code, out, err = run_runner_env(["-game", game.build(d), "-noaudio"], {}, cwd=d)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("LeakSanitizer", err)
        lines = out.splitlines()
        self.assertIn("checked", lines, out)
        # The room layer's id before the switch, then the first system alive and the second gone.
        at = lines.index("checked")
        self.assertEqual(lines[at - 2:at], ["1", "0"], out)
        self.assertEqual(lines[lines.index("Room switch from rm_first to rm_second") - 1], "1", out)

    def test_a_persistent_system_brings_its_named_layer_into_a_room_without_one(self):
        game = Game("ParticleLayerName")
        layer = "  push.v global.ps\n  call.i part_system_get_layer 1\n  pop.v.v global.layer\n"
        first = game.add_object("obj_first", {CREATE: call("layer_create", 50, '"Effects"')
                                              + keep("ps", "part_system_create_layer", '"Effects"', 1)
                                              + call("room_goto_next")})
        second = game.add_object("obj_second", {CREATE: layer + show("layer_get_name", "global.layer")
                                                + show("layer_get_depth", "global.layer") + say("checked")
                                                + call("game_end")})
        game.add_room("rm_first", [(first, None)])
        game.add_room("rm_second", [(second, None)])
        lines, out = lines_before_checked(self, game)
        # A layer of the saved name at the saved depth, made for it.
        self.assertEqual(lines[-2:], ["Effects", "50"], out)


# The game data's particle assets: asset 0 is one burst template of 5 particles with no delay (template 2,
# after an empty slot), asset 1 ("ps_named") a stream template and that burst.
PARTICLE_ASSETS = {
    "particle_emitters": {"entries": [
        {"name": "em_stream", "mode": 0, "number": 1, "interval_min": 1000, "interval_max": 1000},
        None,
        {"name": "em_burst", "mode": 1, "number": 5, "x": 50, "y": 40, "width": 10, "height": 10, "life_min": 500,
         "life_max": 500}]},
    "particle_systems": {"entries": [
        {"emitters": [2]},
        {"name": "ps_named", "xorigin": 12, "yorigin": 34, "emitters": [0, 2]}]},
}


def show_value(variable):
    """show_debug_message(global.<variable>)."""
    return "  push.v global.%s\n  call.i show_debug_message 1\n  popz.v\n" % variable


class ParticleAssetsTest(unittest.TestCase):
    def test_a_room_layer_naming_an_asset_gets_its_system_and_scripts_make_and_burst_assets(self):
        game = Game("ParticleAssets")
        game.extra.update(PARTICLE_ASSETS)
        # The room's particle element makes system 0 at room start; the script makes system 1 from the named
        # asset, bursts asset 0 into it at (100, 0), and at last names an asset that is not there.
        probe = game.add_object("obj_probe", {CREATE: show("part_particles_count", 0)
                                              + show("part_system_get_layer", 0)
                                              + keep("ps", "part_system_create", 1)
                                              + show("part_particles_count", "global.ps")
                                              + call("part_particles_burst", "global.ps", 100, 0, 0)
                                              + show("part_particles_count", "global.ps")
                                              + show("particle_exists", 1) + show("particle_exists", 2)
                                              + keep("pl", "part_system_create_layer", '"Effects"', 0, 1)
                                              + show("part_particles_count", "global.pl")
                                              + show("part_system_get_layer", "global.pl")
                                              + keep("info", "particle_get_info", 1) + show_value("info")
                                              + keep("sinfo", "part_system_get_info", "global.ps")
                                              + show_value("sinfo") + say("checked")
                                              + call("part_system_create", 5)})
        game.add_room("rm", [(probe, None)])
        game.rooms[0]["layers"].append({"name": "Effects", "id": 7, "type": 3, "depth": -50,
                                        "assets": {"particles": [{"name": "pe", "system": 0}]}})
        # The last call's error ends the game.
        lines, out = lines_before_checked(self, game, None)
        # The layer's system: its burst made at once, on the layer it sits on; the script's: the burst of its
        # last template (its emitter 1), then five more; asset 1 exists, asset 2 does not; asset 1 made on the
        # layer "Effects" bursts there.
        self.assertEqual(lines[-10:-2], ["5", "7", "5", "10", "1", "0", "5", "7"], out)
        asset_info, system_info = lines[-2], lines[-1]
        for part in ('name : "ps_named"', "xorigin : 12", "yorigin : 34", 'name : "em_stream"', 'name : "em_burst"'):
            self.assertIn(part, asset_info, out)
        # The system's info lists its emitters from the last slot to the first: the asset's order.
        self.assertIn('name : "ps_named"', system_info, out)
        self.assertLess(system_info.index("em_stream"), system_info.index("em_burst"), system_info)
        self.assertIn("part_system_create argument 1 invalid reference to (particle_system_resource)", out)

    def test_an_embedded_image_named_after_a_shape_replaces_it(self):
        game = Game("ShapeImages")
        game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
        setup = (keep("ps", "part_system_create") + keep("pt", "part_type_create")
                 + call("part_type_shape", "global.pt", 2) + call("part_type_size", "global.pt", 0.125, 0.125, 0, 0)
                 + call("part_particles_create", "global.ps", 80, 60, "global.pt", 1))
        probe = game.add_object("obj_probe", {CREATE: setup, DRAW_GUI_END: save_at_frame(2)})
        game.add_room("rm", [(probe, None)])
        game.rooms[0]["width"], game.rooms[0]["height"] = WIDTH, HEIGHT
        game.header.update({"window_width": WIDTH, "window_height": HEIGHT})
        # A green 64 x 64 image whose name contains the square shape's name.
        game.extra.update({"textures": [{"pixels": {"fill": "0xFF00FF00"}, "width": 64, "height": 64,
                                         "format": "png"}],
                           "page_entries": [page_entry(0, 0, 64, 64, 0)],
                           "embedded_images": [{"name": "game_pt_shape_square_image", "page": 0}]})
        with temp_dir() as d:
            _, rows = saved_frame(self, game.build(d), d)
        # The image about its middle at an eighth of its size: green over x 76..83.
        background = rows[5][5][:3]
        self.assertEqual([rows[60][x][:3] for x in (75, 76, 83, 84)],
                         [background, (0, 255, 0), (0, 255, 0), background])


class ParticleCountsTest(unittest.TestCase):
    def test_the_resource_report_and_the_reference_checks_count_the_particle_tables(self):
        # Types 0..2 with 2 destroyed, systems 0 and 1 with 1 destroyed, three emitters in system 0 with one
        # destroyed.
        made = (call("part_type_create") * 3 + call("part_type_destroy", 2) + call("part_system_create") * 2
                + call("part_system_destroy", 1) + call("part_emitter_create", 0) * 3
                + call("part_emitter_destroy", 0, 1))
        report = keep("rc", "debug_event", '"ResourceCounts"', 1)
        for key in ("partSystemCount", "partSystemMaxIndex", "partSystemArrayAllocatedSize", "partTypeCount",
                    "partTypeMaxIndex", "partTypeArrayAllocatedSize", "partEmitterCount"):
            report += show("variable_struct_get", "global.rc", '"%s"' % key)
        # A system reference read back from JSON exists while its index is inside the system table.
        for index in (1, 2):
            report += ('  callc json_parse "\\"@ref particle_system_instance(%d)\\""\n  call.i typeof 1\n'
                       "  call.i show_debug_message 1\n  popz.v\n" % index)
        game = Game("ParticleCounts")
        probe = game.add_object("obj_probe", {CREATE: made + report + say("checked") + call("game_end")})
        game.add_room("rm", [(probe, None)])
        lines, out = lines_before_checked(self, game)
        self.assertEqual(lines[-9:], ["1", "0", "2", "2", "1", "3", "2", "ref", "undefined"], out)


class ParticleLimitsTest(unittest.TestCase):
    def test_counts_past_what_a_system_holds_are_refused_or_cut(self):
        from test_surfaces import call_case, caught  # noqa: E402
        made = keep("ps", "part_system_create") + keep("pt", "part_type_create") + keep("em", "part_emitter_create",
                                                                                        "global.ps")
        refused = {
            "create": call("part_particles_create", "global.ps", 0, 0, "global.pt", 2147483647),
            "create_colour": call("part_particles_create_colour", "global.ps", 0, 0, "global.pt", 255, 1000001),
            "burst": call("part_emitter_burst", "global.ps", "global.em", "global.pt", 1e9),
            "stream": call("part_emitter_stream", "global.ps", "global.em", "global.pt", 1e9),
        }
        game = Game("ParticleLimits")
        game.extra.update(PARTICLE_ASSETS)
        # The file's burst template asks for 10^9 particles: the layer's system holds the most it may.
        game.extra["particle_emitters"]["entries"][2]["number"] = 1e9
        for name, lines in refused.items():
            game.code.append({"asm": caught(name, lines)})
            game.scripts.append(name)
        probe = game.add_object("obj_probe", {CREATE: show("part_particles_count", 0) + call("part_particles_clear", 0)
                                              + made + "".join(call_case(name) for name in refused)
                                              + show("part_particles_count", "global.ps")
                                              + call("part_particles_create", "global.ps", 0, 0, "global.pt", 3)
                                              + show("part_particles_count", "global.ps")
                                              + say("checked") + call("game_end")})
        game.add_room("rm", [(probe, None)])
        game.rooms[0]["layers"].append({"name": "Effects", "id": 7, "type": 3, "depth": -50,
                                        "assets": {"particles": [{"name": "pe", "system": 0}]}})
        lines, out = lines_before_checked(self, game)
        limit = "particles are past the limit of 1000000 a system holds"
        self.assertEqual(lines[-7:], [
            "1000000",
            "part_particles_create - 2147483647 " + limit,
            "part_particles_create_colour - 1000001 " + limit,
            "part_emitter_burst - 1000000000 " + limit,
            "part_emitter_stream - 1000000000 " + limit,
            "0", "3"], out)


if __name__ == "__main__":
    unittest.main()
