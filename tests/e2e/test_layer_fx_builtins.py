"""The layer built-ins of layer effects in a builder-made game run by the
real runner: the pending effect switch of a layer (from the room data, 1
here) reads back at once, a layer that is not found gives the default
result (1 for layer_fx_is_enabled, -1 otherwise) and changes nothing, a
layer without an effect object gives -1 from layer_get_fx, and a wrong
argument count raises the built-in's message."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, temp_dir  # noqa: E402
from test_layer_builtins import show  # noqa: E402



CREATION = (
    show('callc layer_fx_is_enabled "Backdrop"')
    + show('callc layer_enable_fx "backdrop" 0')
    + show('callc layer_fx_is_enabled 30')
    + show('callc layer_enable_fx 30 1')
    + show('callc layer_fx_is_enabled "Backdrop"')
    + show('callc layer_fx_is_enabled "missing"')
    + show('callc layer_enable_fx "missing" 0')
    + show('callc layer_get_fx "Backdrop"')
    + show('callc layer_clear_fx "Backdrop"')
    + show('callc layer_fx_is_enabled "Backdrop"')
    + show('callc layer_get_fx "missing"')
    + '  callc show_debug_message "counts"\n  popz.v\n'
    + show('callc layer_enable_fx "Backdrop"')
    + '  callc game_end\n  popz.v\n')

LAYERS = [{"name": "Backdrop", "id": 30, "type": 1, "depth": 300, "effect_enabled": 1,
           "background": {"sprite": -1}}]


class LayerFxBuiltinsTest(unittest.TestCase):
    def test_the_pending_switch_and_missing_layers(self):
        manifest = {"version": 15, "header": {"room_order": [0]},
                    "code": [{"asm": ".script rc locals=2\n%s  exit.e\n" % CREATION}],
                    "objects": [{"name": "obj", "events": []}],
                    "rooms": [{"name": "rm", "layers": LAYERS, "creation_code": "rc"}]}
        with temp_dir() as d:
            code, out, err = run_runner(["-game", build_game(d, manifest), "-noaudio"], cwd=d)
        lines = out.splitlines()
        start = lines.index("About to startroom") + 1
        self.assertEqual(lines[start:start + 12],
                         ["1", "-1", "0", "-1", "1", "1", "-1", "-1", "-1", "1", "-1", "counts"], out)
        self.assertIn("layer_enable_fx() - wrong number of arguments", out + err)
        self.assertNotEqual(code, 0, out + err)


if __name__ == "__main__":
    unittest.main()
