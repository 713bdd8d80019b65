"""Layer filters in a builder-made game run by the real runner offscreen.

A room of 640 x 480 has a backdrop layer of one colour, and a layer named
"filter_x" whose instance draws a red rectangle over the top left quarter
and a green one over the bottom left quarter. At game start that layer gets
the filter "_filter_x" (a FEDS definition with one float parameter) drawn
with the shader "_filter_x_shader", which inverts what it reads scaled by
the parameter, and paints the 4 x 4 pixels of one corner with the texel size
it is given (x 320 and x 240, so (1/640, 1/480) gives 128, 128). By
default the filter covers everything drawn before it: the whole picture
comes out inverted. With fx_set_single_layer(true) only the layer's own
drawing is captured, inverted and laid over the backdrop, which keeps its
colour. The surface ids the probe gets in frames 2 and 4 are consecutive:
the filter's pool surface made in the first frame serves every later one."""
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402
from test_layer_builtins import show  # noqa: E402
from test_layer_drawing import page_entry  # noqa: E402
from test_surfaces import read_png  # noqa: E402
from test_transitions import Game, count_up, when_equal  # noqa: E402

STEP, DRAW, DRAW_GUI_END = (3, 0), (8, 0), (8, 75)
WIDTH, HEIGHT = 640, 480
RED, GREEN, BLUE = 0x0000FF, 0x00FF00, 0xFF0000  # BGR
TOLERANCE = 2

VERTEX = """#version 330 core
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
uniform mat4 qx_Matrices[5];
out vec2 v_texcoord;
void main() {
    gl_Position = qx_Matrices[4] * vec4(in_Position, 1.0);
    v_texcoord = in_TextureCoord;
}
"""
PIXEL = """#version 330 core
uniform sampler2D qx_BaseTexture;
uniform vec2 qx_pSurfaceTexelSize;
uniform float qx_pPreMultiplyAlpha;
uniform float g_Amount;
in vec2 v_texcoord;
out vec4 o_colour;
void main() {
    vec4 c = texture(qx_BaseTexture, v_texcoord);
    vec3 inverted = (qx_pPreMultiplyAlpha > 0.5 ? c.a : 1.0) - c.rgb;
    o_colour = vec4(mix(c.rgb, inverted, g_Amount), c.a);
    if (gl_FragCoord.x < 4.0 && gl_FragCoord.y < 4.0)
        o_colour = vec4(qx_pSurfaceTexelSize * vec2(320.0, 240.0), 0.0, 1.0);
}
"""
FILTER = {"name": "_filter_x", "type": "filter",
          "parameters": [{"name": "g_Amount", "type": "float", "elements": 1, "default": 1}]}
# A filter that paints everything with the centre of the sprite its sampler
# parameter names, and the corner block with the sprite's size / (16, 32).
SAMPLER_PIXEL = """#version 330 core
uniform sampler2D g_Tex;
uniform vec2 g_TexDimensions;
out vec4 o_colour;
void main() {
    o_colour = vec4(texture(g_Tex, vec2(0.5)).rgb, 1.0);
    if (gl_FragCoord.x < 4.0 && gl_FragCoord.y < 4.0)
        o_colour = vec4(g_TexDimensions / vec2(16.0, 32.0), 0.0, 1.0);
}
"""
SAMPLER_FILTER = {"name": "_filter_x", "type": "filter",
                  "parameters": [{"name": "g_Tex", "type": "sampler", "elements": 1, "default": "spr_tex"}]}


def rectangle(x1, y1, x2, y2, colour):
    return "  callc draw_rectangle_colour %d %d %d %d %d %d %d %d 0\n  popz.v\n" % (
        x1, y1, x2, y2, colour, colour, colour, colour)


def surface_id_line():
    return ("  callc surface_create 4 4\n  pop.v.v self.s\n  callc show_debug_message self.s\n  popz.v\n"
            "  callc surface_free self.s\n  popz.v\n")


def filter_game(folder, variant):
    game = Game("LayerEffects")
    sampler = variant == "sampler"
    # The sampler's sprite is drawn once, so that its page is loaded.
    shapes = game.add_object("obj_shapes", {DRAW: rectangle(0, 0, 319, 239, RED) + rectangle(0, 240, 319, 479, GREEN)
                                            + ("  callc draw_sprite 0 0 600 400\n  popz.v\n" if sampler else "")})
    probe = game.add_object("obj_probe", {
        STEP: count_up("frames")
        + when_equal("frames", 2, "not_two") + surface_id_line() + "not_two:\n"
        + when_equal("frames", 4, "not_four") + surface_id_line() + "not_four:\n",
        DRAW_GUI_END: when_equal("frames", 5, "done")
        + '  callc screen_save "filtered.png"\n  popz.v\n  callc game_end\n  popz.v\ndone:\n'})
    game.add_global("  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
    creation = {
        "single": ('  callc layer_get_fx "filter_x"\n  pop.v.v global.fx\n'
                   "  callc fx_set_single_layer global.fx 1\n  popz.v\n"),
        "disabled": '  callc layer_enable_fx "filter_x" 0\n  popz.v\n',
    }.get(variant)
    game.add_room("rm", [(shapes, None), (probe, None)], creation=creation)
    room = game.rooms[0]
    room["width"], room["height"] = WIDTH, HEIGHT
    ids = [e["id"] for e in room["instances"]]
    room["layers"] = [
        {"name": "Probe", "id": 1, "type": 2, "depth": 0, "instances": [ids[1]]},
        {"name": "filter_x", "id": 2, "type": 2, "depth": 100, "effect_enabled": 1, "instances": [ids[0]]},
    ]
    if variant == "room data":
        # The effect named by the room data, on a layer of another name: it
        # applies to its own layer, at half strength.
        room["layers"][1].update({"name": "Shapes", "effect_type": "_filter_x",
                                  "effect_properties": [{"kind": 0, "name": "g_Amount", "value": "0.5"}]})
    room["layers"] += [
        {"name": "Backdrop", "id": 3, "type": 1, "depth": 300, "background": {"sprite": -1, "colour": 0xFF000000 | BLUE}},
    ]
    for name, text in (("f.vsh", VERTEX), ("f.fsh", SAMPLER_PIXEL if sampler else PIXEL)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    game.header.update({"window_width": WIDTH, "window_height": HEIGHT})
    game.extra.update({
        "shaders": [{"name": "_filter_x_shader", "vertex": "f.vsh", "fragment": "f.fsh",
                     "attributes": ["in_Position", "in_Colour", "in_TextureCoord"]}],
        "effects": {"definitions": [{"name": "_filter_x", "info": SAMPLER_FILTER if sampler else FILTER}]}})
    if sampler:
        game.extra.update({
            "textures": [{"pixels": {"fill": "0xFF00FF00"}, "width": 8, "height": 16, "format": "png"}],
            "page_entries": [page_entry(0, 0, 8, 16, 0)],
            "sprites": [{"name": "spr_tex", "width": 8, "height": 16, "frames": [0]}]})
    return game.build(folder)


def rgb(colour):
    return (colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF)


def inverted(colour):
    return tuple(255 - c for c in rgb(colour))


# A definition given at run time by the global "<name>_info".
INFO_TEXT = '{"name":"my_filter","type":"filter","parameters":[{"name":"g_X","type":"int","elements":1,"default":3}]}'
BUILTINS = (
    show('callc fx_create "nothing_here"')
    + '  callc fx_create "_filter_x"\n  pop.v.v local.f\n'
    + show("callc fx_get_name local.f")
    + show("callc fx_get_parameter_names local.f")
    + show('callc fx_get_parameter local.f "g_Amount"')
    + show("callc fx_get_single_layer local.f")
    + '  callc fx_set_parameter local.f "g_Amount" 0.25\n  popz.v\n'
    + show('callc fx_get_parameter local.f "g_Amount"')
    + '  callc fx_set_parameter local.f "g_Amount" 1 2 3 4\n  popz.v\n'
    + show('callc fx_get_parameter local.f "g_Amount"')
    + '  callc fx_set_parameter local.f "missing" 3\n  popz.v\n'
    + show('callc fx_get_parameter local.f "missing"')
    + '  callc fx_set_single_layer local.f 1\n  popz.v\n'
    + show("callc fx_get_single_layer local.f")
    + '  callc layer_set_fx "Backdrop" local.f\n  popz.v\n'
    + '  callc layer_set_fx "Backdrop" local.f\n  popz.v\n'
    + '  callc layer_get_fx "Backdrop"\n  pop.v.v local.b\n'
    + show("callc fx_get_name local.b")
    + show('callc layer_clear_fx "Backdrop"')
    + show('callc layer_get_fx "Backdrop"')
    + '  callc variable_global_set "my_filter_info" "%s"\n  popz.v\n' % INFO_TEXT.replace('"', '\\"')
    + '  callc fx_create "my_filter"\n  pop.v.v local.b\n'
    + show('callc fx_get_parameter local.b "g_X"')
    + '  callc show_debug_message "wrong kind"\n  popz.v\n'
    + show("callc fx_get_name 5"))


class LayerFiltersTest(unittest.TestCase):
    def test_the_effect_builtins_read_and_write_an_instance_and_refuse_other_values(self):
        with temp_dir() as d:
            for name, text in (("f.vsh", VERTEX), ("f.fsh", PIXEL)):
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            manifest = {"version": 15, "header": {"room_order": [0]},
                        "code": [{"asm": ".script rc locals=3\n%s  exit.e\n" % BUILTINS}],
                        "shaders": [{"name": name, "vertex": "f.vsh", "fragment": "f.fsh",
                                     "attributes": ["in_Position", "in_Colour", "in_TextureCoord"]}
                                    for name in ("_filter_x_shader", "my_filter_shader")],
                        "effects": {"definitions": [{"name": "_filter_x", "info": FILTER}]},
                        "objects": [{"name": "obj", "events": []}],
                        "rooms": [{"name": "rm", "creation_code": "rc", "layers": [
                            {"name": "Backdrop", "id": 3, "type": 1, "depth": 300,
                             "background": {"sprite": -1}}]}]}
            code, out, err = run_runner_env(["-game", build_game(d, manifest), "-noaudio"],
                                            {"ASAN_OPTIONS": "detect_leaks=0"}, cwd=d)
        lines = out.splitlines()
        start = lines.index("About to startroom") + 1
        self.assertEqual(lines[start:start + 16], [
            "-1", "_filter_x", '[ "g_Amount" ]', "1", "0", "0.25", "[ 1,2,3,4 ]", "-1", "1", "_filter_x", "-1",
            "-1", 'Info string found for filter/effect "my_filter":', INFO_TEXT, "3", "wrong kind"], out)
        self.assertIn("fx_get_name() - parameter should be an FX object", out + err)
        self.assertNotEqual(code, 0, out + err)

    def test_an_effect_is_made_by_its_constructor_script(self):
        # The definition "_effect_wave" (type effect) names the script of its
        # name, a constructor: the layer "effect_wave" gets one at game start
        # and fx_create makes another; each runs the constructor once.
        ctor = '.script _effect_wave\n  callc show_debug_message "constructed"\n  popz.v\n  exit.e\n'
        rc = (".script rc locals=3\n"
              '  callc fx_create "_effect_wave"\n  pop.v.v local.e\n'
              + show("callc fx_get_name local.e")
              + '  callc layer_get_fx "effect_wave"\n  pop.v.v local.b\n'
              + show("callc fx_get_name local.b")
              + "  callc game_end\n  popz.v\n  exit.e\n")
        manifest = {"version": 15, "header": {"room_order": [0]},
                    "code": [{"asm": ctor}, {"asm": rc}],
                    "scripts": [{"name": "_effect_wave", "code": "_effect_wave", "constructor": True}],
                    "effects": {"definitions": [{"name": "_effect_wave", "info": {
                        "name": "_effect_wave", "type": "effect",
                        "parameters": [{"name": "speed", "type": "float", "elements": 1, "default": 2}]}}]},
                    "objects": [{"name": "obj", "events": []}],
                    "rooms": [{"name": "rm", "creation_code": "rc", "layers": [
                        {"name": "effect_wave", "id": 3, "type": 1, "depth": 300,
                         "background": {"sprite": -1}}]}]}
        with temp_dir() as d:
            code, out, err = run_runner_env(["-game", build_game(d, manifest), "-noaudio"], {}, cwd=d)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(out.count("constructed"), 2, out + err)
        lines = out.splitlines()
        start = lines.index("About to startroom") + 1
        self.assertEqual([line for line in lines[start:] if line.startswith("_effect")],
                         ["_effect_wave", "_effect_wave"], out)

    def run_filter(self, variant):
        with temp_dir() as d:
            code, out, err = run_runner_env(["-game", filter_game(d, variant), "-noaudio"],
                                            {"XDG_DATA_HOME": os.path.join(d, "data")}, cwd=d)
            self.assertEqual(code, 0, out + err)
            saved = glob.glob(os.path.join(d, "**", "filtered.png"), recursive=True)
            self.assertEqual(len(saved), 1, out + err)
            width, height, rows = read_png(saved[0])
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        return out, rows

    def assert_near(self, pixel, want, where):
        self.assertTrue(all(abs(a - b) <= TOLERANCE for a, b in zip(pixel[:3], want)), (where, pixel, want))

    def test_a_filter_layer_inverts_the_target_or_only_its_own_layer(self):
        half = (128, 128, 128)
        # variant: top left, bottom left, right half, whether the filter ran
        cases = [("whole", inverted(RED), inverted(GREEN), inverted(BLUE), True),
                 ("single", inverted(RED), inverted(GREEN), rgb(BLUE), True),
                 ("disabled", rgb(RED), rgb(GREEN), rgb(BLUE), False),
                 ("room data", half, half, rgb(BLUE), True),
                 ("sampler", rgb(GREEN), rgb(GREEN), rgb(GREEN), True)]
        for variant, top_left, bottom_left, right, filtered in cases:
            with self.subTest(variant):
                out, rows = self.run_filter(variant)
                self.assertIn("Done g_EffectsManager.Init()", out)
                # The corner the shader paints with the texel size.
                corners = [(x, y) for x in (0, WIDTH - 1) for y in (0, HEIGHT - 1)
                           if all(abs(a - b) <= 1 for a, b in zip(rows[y][x][:3], (128, 128, 0)))]
                self.assertEqual(len(corners), 1 if filtered else 0,
                                 [rows[y][x] for x in (0, WIDTH - 1) for y in (0, HEIGHT - 1)])
                self.assert_near(rows[100][100], top_left, "top left")
                self.assert_near(rows[380][100], bottom_left, "bottom left")
                self.assert_near(rows[100][500], right, "top right")
                self.assert_near(rows[380][500], right, "bottom right")
                ids = [int(line.split()[-1]) for line in out.splitlines() if line.startswith("ref surface ")]
                self.assertEqual(len(ids), 2, out)
                self.assertEqual(ids[1], ids[0] + 1, out)

if __name__ == "__main__":
    unittest.main()
