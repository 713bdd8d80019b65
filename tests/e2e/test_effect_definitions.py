"""Effect definitions of a builder-made game (the FEDS chunk of JSON texts)
read by the real runner: the builder's dump gives back what it wrote, a
parameter that is not an object, has no type, or has array defaults with no
elements is left out with the malformed-parameter line naming the
definition, and a chunk with an unknown first word or a JSON text that does
not parse fails the load with exit code 1."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, dump_game, run_runner, temp_dir  # noqa: E402

INVERT = {"name": "invert", "type": "filter", "parameters": [
    {"name": "g_Strength", "type": "float", "elements": 1, "default": 0.5, "convertValueToTimeModulated": 2},
    7,
    {"name": "g_NoType", "elements": 1},
    {"name": "g_Empty", "type": "float", "elements": 0, "defaults": [1, 2]},
    {"name": "g_Tint", "type": "float", "elements": 3, "defaults": [1, 0, 0]},
]}
MALFORMED = "Malformed parameter in filter/effect invert"


def game(d, effects):
    manifest = {"version": 15, "header": {"room_order": [0]},
                "code": [{"asm": ".script rc locals=1\n  callc game_end\n  popz.v\n  exit.e\n"}],
                "effects": effects,
                "objects": [{"name": "obj", "events": []}],
                "rooms": [{"name": "rm", "layers": [], "creation_code": "rc"}]}
    return build_game(d, manifest)


class EffectDefinitionsTest(unittest.TestCase):
    def test_definitions_round_trip_and_malformed_parameters_are_left_out(self):
        with temp_dir() as d:
            path = game(d, {"definitions": [{"name": "invert", "info": INVERT},
                                            {"name": "text_form", "info": '{"name":"text_form"}'}]})
            listing = dump_game(path)
            code, out, err = run_runner(["-game", path, "-noaudio"], cwd=d)
        content = [c["content"] for c in listing["chunks"] if c["tag"] == "FEDS"][0]
        self.assertEqual(content["version"], 1)
        self.assertEqual([e["name"] for e in content["definitions"]], ["invert", "text_form"])
        self.assertEqual(json.loads(content["definitions"][0]["info"]), INVERT)
        self.assertEqual(content["definitions"][1]["info"], '{"name":"text_form"}')
        self.assertEqual(code, 0, out + err)
        # The number, the parameter without a type and the one with array
        # defaults but no elements.
        self.assertEqual(out.splitlines().count(MALFORMED), 3, out)

    def test_a_bad_first_word_or_json_text_fails_the_load(self):
        cases = [("version 2", {"version": 2, "definitions": []}, "unknown version"),
                 ("not JSON", {"definitions": [{"name": "x", "info": "{oops"}]}, "JSON parse error")]
        for label, effects, why in cases:
            with self.subTest(label), temp_dir() as d:
                code, out, err = run_runner(["-game", game(d, effects), "-noaudio"], cwd=d)
                self.assertEqual(code, 1, out + err)
                self.assertIn("Game data: chunk FEDS is malformed (%s)" % why, out + err)


if __name__ == "__main__":
    unittest.main()
