"""Shaders of a builder-made game run by the real runner offscreen: a GLSL
pair compiles, its "_name" uniform is found by "name", selecting and
resetting track the pending shader, and a shader whose pair holds only the
vertex text answers 0 and raises that text when it is selected."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, temp_dir  # noqa: E402

VERTEX = """#version 330 core
in vec3 in_Position;
in vec4 in_Colour;
uniform mat4 qx_Matrices[5];
uniform vec4 _name;
uniform float gone;
out vec4 v_colour;
void main() {
    gl_Position = qx_Matrices[4] * vec4(in_Position, 1.0);
    v_colour = in_Colour * _name;
}
"""
PIXEL = """#version 330 core
in vec4 v_colour;
out vec4 o_colour;
void main() {
    o_colour = v_colour;
}
"""
BUILD_ERROR = "line 3: syntax error, unexpected IDENTIFIER"


def show(call):
    """Assembly lines that print what the call returns."""
    return "  %s\n  pop.v.v local.a\n  callc show_debug_message local.a\n  popz.v\n" % call


CREATION = (
    show("callc shaders_are_supported")
    + show("callc shader_is_compiled 0")
    + show("callc shader_is_compiled 1")
    + show("callc shader_get_name 0")
    + show('callc shader_get_uniform 0 "name"')
    + show('callc shader_get_uniform 0 "gone"')
    + show("callc shader_current")
    + "  callc shader_set 0\n  popz.v\n"
    + show("callc shader_current")
    + '  callc shader_get_uniform 0 "name"\n  pop.v.v local.b\n'
    + "  callc shader_set_uniform_f local.b 1 2\n  popz.v\n"
    + "  callc shader_reset\n  popz.v\n"
    + show("callc shader_current")
    + '  callc show_debug_message "selecting the broken shader"\n  popz.v\n'
    + "  callc shader_set 1\n  popz.v\n"
    + '  callc show_debug_message "after the error"\n  popz.v\n'
    + "  callc game_end\n  popz.v\n")


class ShadersTest(unittest.TestCase):
    def test_a_builder_made_pair_compiles_and_a_one_sided_pair_raises_its_text(self):
        manifest = {"version": 15, "header": {"room_order": [0]},
                    "code": [{"asm": ".script rc locals=2\n%s  exit.e\n" % CREATION}],
                    "shaders": [{"name": "sh_tint", "vertex": "tint.vsh", "fragment": "tint.fsh",
                                 "attributes": ["in_Position", "in_Colour"]},
                                {"name": "sh_broken", "vertex": "broken.vsh"}],
                    "objects": [{"name": "obj", "events": []}],
                    "rooms": [{"name": "rm", "creation_code": "rc"}]}
        with temp_dir() as d:
            for name, text in (("tint.vsh", VERTEX), ("tint.fsh", PIXEL), ("broken.vsh", BUILD_ERROR)):
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            code, out, err = run_runner(["-game", build_game(d, manifest), "-noaudio"], cwd=d)
        self.assertEqual(code, 1, out + err)
        lines = out.splitlines()
        start = lines.index("sh_tint") - 3
        got = lines[start:start + 10]
        # The uniforms' order is the driver's: "_name" is one of the two kept.
        self.assertIn(got[4], ("0", "1"), got)
        got[4] = "found"
        self.assertEqual(got, ["1", "1", "0", "sh_tint", "found", "-1", "-1", "0", "-1",
                               "selecting the broken shader"])
        self.assertIn(BUILD_ERROR, out + err)
        self.assertNotIn("after the error", out)


if __name__ == "__main__":
    unittest.main()
