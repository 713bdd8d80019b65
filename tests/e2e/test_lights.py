"""Lights in a builder-made game run by the real runner offscreen.

A point light lights a vertex buffer with normals through the built-in lit
program: two quads facing the light, one right under it and one 100 pixels
aside, come out in the light's colour scaled by the cosine the vertices see
(per-vertex lighting, interpolated across each quad). A game shader reads
the script copy of the lights from its built-in uniforms, and draw_light_get
and draw_light_get_ambient read the script copy back."""
import glob
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402
from test_layer_builtins import show  # noqa: E402
from test_surfaces import read_png  # noqa: E402

WIDTH, HEIGHT = 200, 80
LIGHT = (40.0, 40.0, -100.0)
GREEN = 0x00FF00
QUADS = ((40, 40), (140, 40))  # centres of the two 10 x 10 quads
HALF = 5

VERTEX = """#version 330 core
in vec3 in_Position;
in vec4 in_Colour;
uniform mat4 qx_Matrices[5];
out vec4 v_colour;
void main() {
    gl_Position = qx_Matrices[4] * vec4(in_Position, 1.0);
    v_colour = in_Colour;
}
"""
# Light 1 is a directional light (0, 0, 2), so its script record is
# (0, 0, -1, 1); light 2 a disabled point light whose range must read 0.
PIXEL = """#version 330 core
uniform vec4 qx_Lights_Direction[8];
uniform vec4 qx_Lights_PosRange[8];
uniform vec4 qx_AmbientColour;
uniform int qx_LightingEnabled;
in vec4 v_colour;
out vec4 o_colour;
void main() {
    o_colour = vec4(-qx_Lights_Direction[1].z, qx_AmbientColour.r,
                    qx_AmbientColour.a + qx_Lights_PosRange[2].w + qx_Lights_Direction[2].w,
                    qx_LightingEnabled == 1 ? v_colour.a : 0.5);
}
"""



def vertex(x, y):
    return ("  callc vertex_position_3d local.b %d %d 0\n  popz.v\n" % (x, y)
            + "  callc vertex_normal local.b 0 0 -1\n  popz.v\n"
            + "  callc vertex_colour local.b 16777215 1\n  popz.v\n"
            + "  callc vertex_texcoord local.b 0 0\n  popz.v\n")


def quad(cx, cy):
    l, r, t, b = cx - HALF, cx + HALF, cy - HALF, cy + HALF
    return "".join(vertex(x, y) for x, y in ((l, t), (r, t), (l, b), (r, t), (r, b), (l, b)))


CREATION = (
    "  callc vertex_format_begin\n  popz.v\n"
    "  callc vertex_format_add_position_3d\n  popz.v\n"
    "  callc vertex_format_add_normal\n  popz.v\n"
    "  callc vertex_format_add_colour\n  popz.v\n"
    "  callc vertex_format_add_texcoord\n  popz.v\n"
    "  callc vertex_format_end\n  pop.v.v local.f\n"
    "  callc vertex_create_buffer\n  pop.v.v local.b\n"
    "  callc vertex_begin local.b local.f\n  popz.v\n"
    + "".join(quad(x, y) for x, y in QUADS)
    + "  callc vertex_end local.b\n  popz.v\n"
    # The lights.
    + "  callc draw_light_define_point 0 %g %g %g 1000 %d\n  popz.v\n" % (LIGHT + (GREEN,))
    + "  callc draw_light_enable 0 1\n  popz.v\n"
    + "  callc draw_light_define_direction 1 0 0 2 255\n  popz.v\n"
    + "  callc draw_light_define_point 2 1 2 3 50 -1\n  popz.v\n"
    + "  callc draw_light_define_ambient 255\n  popz.v\n"
    + "  callc draw_set_lighting 1\n  popz.v\n"
    + show("callc draw_get_lighting")
    + show("callc draw_light_get_ambient")
    + show("callc draw_light_get 0")
    + show("callc draw_light_get 1")
    + show("callc draw_light_get 2")
    # The lit picture.
    + "  callc surface_create %d %d\n  pop.v.v local.s\n" % (WIDTH, HEIGHT)
    + "  callc surface_set_target local.s\n  popz.v\n"
    + "  callc draw_clear_alpha 0 1\n  popz.v\n"
    + "  callc vertex_submit local.b 4 -1\n  popz.v\n"
    + "  callc surface_reset_target\n  popz.v\n"
    + '  callc surface_save local.s "lit.png"\n  popz.v\n'
    # The game shader's light uniforms.
    + "  callc surface_set_target local.s\n  popz.v\n"
    + "  callc draw_clear_alpha 0 1\n  popz.v\n"
    + "  callc shader_set 0\n  popz.v\n"
    + "  callc draw_rectangle 0 0 %d %d 0\n  popz.v\n" % (WIDTH, HEIGHT)
    + "  callc shader_reset\n  popz.v\n"
    + "  callc surface_reset_target\n  popz.v\n"
    + '  callc surface_save local.s "uniforms.png"\n  popz.v\n'
    + "  callc surface_free local.s\n  popz.v\n"
    + "  callc vertex_delete_buffer local.b\n  popz.v\n"
    + "  callc game_end\n  popz.v\n")


def lit(x, y):
    """The green byte the lit program gives at the vertex (x, y, 0)."""
    d = (x - LIGHT[0], y - LIGHT[1], -LIGHT[2])
    return d[2] / math.sqrt(sum(c * c for c in d))


def expected_green(px, py, cx, cy):
    """Per-vertex light interpolated across the quad at the pixel centre."""
    u = (px + 0.5 - (cx - HALF)) / (2 * HALF)
    v = (py + 0.5 - (cy - HALF)) / (2 * HALF)
    l, r, t, b = cx - HALF, cx + HALF, cy - HALF, cy + HALF
    top = lit(l, t) * (1 - u) + lit(r, t) * u
    bottom = lit(l, b) * (1 - u) + lit(r, b) * u
    return 255 * (top * (1 - v) + bottom * v)


class LightsTest(unittest.TestCase):
    def test_a_point_light_lights_a_buffer_and_shaders_see_the_script_copy(self):
        manifest = {"version": 15, "header": {"project": "Lights", "room_order": [0]},
                    "code": [{"asm": ".script rc locals=4\n%s  exit.e\n" % CREATION}],
                    "shaders": [{"name": "sh_lights", "vertex": "l.vsh", "fragment": "l.fsh",
                                 "attributes": ["in_Position", "in_Colour"]}],
                    "objects": [{"name": "obj", "events": []}],
                    "rooms": [{"name": "rm", "layers": [], "creation_code": "rc"}]}
        with temp_dir() as d:
            for name, text in (("l.vsh", VERTEX), ("l.fsh", PIXEL)):
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            game = build_game(d, manifest)
            code, out, err = run_runner_env(["-game", game, "-noaudio"],
                                            {"XDG_DATA_HOME": os.path.join(d, "data")}, cwd=d)
            self.assertEqual(code, 0, out + err)
            saved = {os.path.basename(p): read_png(p)[2]
                     for p in glob.glob(os.path.join(d, "data", "**", "*.png"), recursive=True)}
        litrows, uniformrows = saved["lit.png"], saved["uniforms.png"]
        lines = out.splitlines()
        start = lines.index("About to startroom") + 1
        # The script copy: light 0 a point light with its colour's alpha
        # byte forced, light 1 the normalised direction, light 2 disabled;
        # the ambient colour exactly as given.
        self.assertEqual(lines[start:start + 5], [
            "1", "255", "[ 1,1,40,40,-100,1000,4278255360 ]", "[ 0,0,0,0,1,1,4278190335 ]",
            "[ 0,1,1,2,3,50,4294967295 ]"], out)
        for cx, cy in QUADS:
            pixel = litrows[cy][cx]
            want = expected_green(cx, cy, cx, cy)
            # Red is the ambient colour (255), added after the light.
            self.assertEqual((pixel[0], pixel[2], pixel[3]), (255, 0, 255), (cx, pixel))
            self.assertLessEqual(abs(pixel[1] - want), 2, (cx, pixel, want))
        self.assertEqual(litrows[10][100], (0, 0, 0, 255))
        self.assertEqual(uniformrows[40][100], (255, 255, 0, 255))


if __name__ == "__main__":
    unittest.main()
