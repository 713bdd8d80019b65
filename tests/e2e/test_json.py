"""The JSON built-ins called by a builder-made game's own code in the real runner: the text
json_stringify writes for each kind of value (with the markers for what JSON cannot hold), the
values json_parse reads back, the strict end, ds_map text both ways, and a sprite reference
written by name and read back."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

# (argument of json_stringify, the text it gives)
STRINGIFY = [
    ("1", "1.0"),
    ("l:1", "1"),
    ("0.5", "0.5"),
    ("l:9007199254740993", '"@i64@20000000000001$i64$"'),
    ("l:-9007199254740993", '"@i64@ffdfffffffffffff$i64$"'),
    ("l:4294967296", "4294967296.0"),
    ("l:2147483646", "2147483646"),
    ("l:2147483647", "2147483647.0"),
    ("nan", '"@@nan$$"'),
    ("inf", '"@@infinity$$"'),
    ("-inf", '"@@-infinity$$"'),
    ("b:1", "true"),
    ('"a/b"', '"a\\/b"'),
]

# (JSON text given to json_parse, the value printed)
PARSE = [
    ('"@@nan$$"', "NaN"),
    ('"@@-infinity$$"', "-inf"),
    ('"@i64@20000000000001$i64$"', "9007199254740993"),
    ("[1, 2.5]  \\n", "[ 1,2.50 ]"),
    ('{"k":"v"}', '{ k : "v" }'),
    ("null", "undefined"),
]


def main_code():
    lines = [".script main"]
    for argument, _ in STRINGIFY:
        lines.append("  callp json_stringify %s" % argument)
    for text, _ in PARSE:
        lines.append('  callp json_parse "%s"' % text.replace('"', '\\"'))
    # The marker kept as text when asked to.
    lines.append('  callp json_parse "\\"@@nan$$\\"" \"none\" b:1')
    # A NaN written and read back.
    lines += ["  callc json_stringify nan", "  call.i json_parse 1", "  print"]
    # An array that holds itself: null at the inner occurrence.
    lines += ["  callc array_create 2 7", "  pop.v.v global.a",
              "  push.v global.a", "  pushi.e 0", "  pop.v.v global.a[]",
              "  callp json_stringify global.a"]
    # Maps: json_decode of an object, of an array (under "default") and of text that is no JSON.
    lines += ['  callc json_decode "{\\"x\\":[1,{\\"y\\":true}]}"', "  pop.v.v global.m",
              "  callp json_encode global.m",
              '  callc json_decode "[3,4]"', "  pop.v.v global.l",
              '  callc ds_map_find_value global.l "default"', "  pop.v.v global.inner",
              "  callp ds_list_size global.inner",
              '  callc json_decode "not json"', "  pop.v.v global.t",
              '  callp ds_map_find_value global.t "default"',
              "  callp json_encode i:99"]
    # A sprite reference by name, both ways.
    lines += ['  callc asset_get_index "spr_a"', "  pop.v.v global.s",
              "  callc json_stringify global.s", "  pop.v.v global.st", "  callp string global.st",
              "  callc json_parse global.st", "  pop.v.v global.back",
              "  callp sprite_get_name global.back", "  callp string global.back", "  callp string global.s",
              "  callp json_encode global.l"]
    # Anything but white space after the value is refused.
    lines.append('  callc json_parse "[1] x"')
    lines.append('  callp show_debug_message "not reached"')
    lines.append("  exit.e")
    return "\n".join(lines) + "\n"


def game(folder):
    return build_game(folder, {
        "header": {"project": "Json"},
        "sprites": [{"name": "spr_x", "width": 4, "height": 4}, {"name": "spr_a", "width": 4, "height": 4}],
        "code": [{"asm": main_code()}],
        "scripts": [{"name": "main", "code": "main"}],
        "globals": ["main"],
    })


class JsonBuiltinsTest(unittest.TestCase):
    def test_the_json_builtins_from_game_code(self):
        with temp_dir() as d:
            path = game(d)
            code, out, err = run_runner_env(["-game", path, "-headless"], {}, cwd=d)
        lines = out.splitlines()
        start = lines.index(STRINGIFY[0][1])
        got = lines[start:]
        expected = [text for _, text in STRINGIFY] + [printed for _, printed in PARSE] + [
            "@@nan$$",
            "NaN",
            "[null,7.0]",
            # (the map shape holds numbers and booleans as reals)
            '{"x":[1.0,{"y":1.0}]}',
            "2",
            "not json",
            "",
            '"@ref sprite(spr_a)"',
            "spr_a",
            # the reference read back, then the one written
            "ref sprite 1",
            "ref sprite 1",
            '{"default":[3.0,4.0]}',
        ]
        self.assertEqual(got[:len(expected)], expected, out + err)
        self.assertIn("JSON parse error : extra characters at the end of JSON", out + err)
        self.assertNotIn("not reached", out)
        self.assertNotEqual(code, 0, out + err)


if __name__ == "__main__":
    unittest.main()
