"""The flex panel built-ins called by a builder-made game's own code in the real runner: a tree
made from JSON text, laid out, its boxes read relative to the owner and to the root, the struct
form written back with its percent texts, a node made from that struct, style setters and
getters, the name search, and the runtime errors that end the game."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

TREE = {
    "flexDirection": "row", "width": 200, "height": 100, "left": 10, "top": 20, "padding": 5,
    "nodes": [
        {"name": "a", "flexGrow": 1, "marginRight": 4},
        {"name": "b", "width": "25%", "height": "50%", "alignSelf": "flex-end"},
        {"name": "hidden", "display": "none", "width": 30},
    ],
}


def asm_text(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def main_code(ending):
    lines = [".script main"]
    lines += ["  callc flexpanel_create_node %s" % asm_text(json.dumps(TREE)), "  pop.v.v global.root",
              "  callc flexpanel_calculate_layout global.root builtin.undefined builtin.undefined 1", "  popz.v",
              '  callc flexpanel_node_get_child global.root "b"', "  pop.v.v global.b",
              # b's box relative to the root, then in the root's own frame
              "  callc flexpanel_node_layout_get_position global.b", "  pop.v.v global.p",
              "  callp json_stringify global.p",
              "  callc flexpanel_node_layout_get_position global.b b:0", "  pop.v.v global.p",
              "  callp json_stringify global.p",
              # the struct form, and a node made from it gives it back
              "  callc flexpanel_node_get_struct global.root", "  pop.v.v global.s",
              "  callp json_stringify global.s",
              "  callc flexpanel_create_node global.s", "  pop.v.v global.copy",
              "  callc flexpanel_node_get_struct global.copy", "  pop.v.v global.s",
              "  callp json_stringify global.s",
              # setters and getters
              "  callc flexpanel_node_style_set_width global.copy 12.5 2", "  popz.v",
              "  callc flexpanel_node_style_get_width global.copy", "  pop.v.v global.w",
              "  callp json_stringify global.w",
              "  callp flexpanel_node_get_num_children global.copy",
              '  callc flexpanel_node_get_child global.copy "hidden"', "  pop.v.v global.h",
              "  callp flexpanel_node_get_name global.h",
              "  callc flexpanel_node_get_parent global.h", "  pop.v.v global.up",
              "  callp flexpanel_node_get_num_children global.up"]
    lines += ending
    lines.append('  callp show_debug_message "not reached"')
    lines.append("  exit.e")
    return "\n".join(lines) + "\n"


ENDINGS = {
    "index": (["  callc flexpanel_create_node", "  pop.v.v global.n",
               "  callc flexpanel_node_insert_child global.root global.n 5"],
              "cannot insert child at index 5, only 3 children in this node"),
    "unknown key": (['  callc flexpanel_create_node "{\\"columnGap\\":3}"'],
                    "unknown flexpanel style key columnGap"),
    "deleted": (["  callc flexpanel_delete_node global.root b:1", "  popz.v",
                 "  callc flexpanel_delete_node global.root"],
                "Flexpanel node has already been deleted"),
    "json": (['  callc flexpanel_create_node "{\\"width\\":"'], "json parsing error - unexpected end of data"),
}


def game(folder, ending):
    return build_game(folder, {
        "header": {"project": "FlexPanels"},
        "code": [{"asm": main_code(ENDINGS[ending][0])}],
        "scripts": [{"name": "main", "code": "main"}],
        "globals": ["main"],
    })


class FlexPanelsTest(unittest.TestCase):
    def run_game(self, ending):
        with temp_dir() as d:
            path = game(d, ending)
            return run_runner_env(["-game", path, "-headless"], {}, cwd=d)

    def test_a_tree_from_json_laid_out_and_written_back(self):
        code, out, err = self.run_game("index")
        lines = [line for line in out.splitlines() if line.startswith("{") or line in ("2", "3", "hidden")]
        self.assertGreaterEqual(len(lines), 8, out + err)
        relative, absolute, written, rewritten, width = (json.loads(text) for text in lines[:5])
        # A row of inner size 190 x 90 from (5, 5): b is 25% of 190 wide and 50% of 90 high, a
        # grows into the rest (190 - 47.5 - its margin of 4), and b sits at the end across.
        self.assertEqual(relative["left"], 5 + 138.5 + 4)
        self.assertEqual(relative["top"], 5 + 45)
        self.assertEqual(relative["width"], 47.5)
        self.assertEqual(relative["height"], 45)
        self.assertEqual(relative["right"], 5)
        self.assertEqual(relative["bottom"], 5)
        self.assertEqual(relative["direction"], 1)
        self.assertFalse(relative["hadOverflow"])
        self.assertEqual(absolute["left"], relative["left"] + 10)
        self.assertEqual(absolute["right"], relative["right"] + 10)
        self.assertEqual(absolute["top"], relative["top"] + 20)
        self.assertEqual(absolute["bottom"], relative["bottom"] + 20)
        expected = {
            "flexDirection": "row", "width": 200, "height": 100, "left": 10, "top": 20, "padding": 5,
            "nodes": [
                {"name": "a", "flexGrow": 1, "marginRight": 4},
                {"name": "b", "width": "25%", "height": "50%", "alignSelf": "flex-end"},
                {"name": "hidden", "display": "none", "width": 30},
            ],
        }
        self.assertEqual(written, expected)
        self.assertEqual(rewritten, expected)
        self.assertEqual(width, {"value": 12.5, "unit": 2})
        self.assertEqual(lines[5:8], ["3", "hidden", "3"])
        self.assertIn("cannot insert child at index 5, only 3 children in this node", out + err)
        self.assertNotIn("not reached", out)
        self.assertNotEqual(code, 0, out + err)

    def test_the_errors_that_end_the_game(self):
        for ending in ("unknown key", "deleted", "json"):
            with self.subTest(ending):
                code, out, err = self.run_game(ending)
                self.assertIn(ENDINGS[ending][1], out + err)
                self.assertNotIn("not reached", out)
                self.assertNotEqual(code, 0, out + err)
        code, out, err = self.run_game("unknown key")
        # Printed as a line of its own, then raised.
        self.assertGreaterEqual((out + err).count("unknown flexpanel style key columnGap"), 2, out + err)


if __name__ == "__main__":
    unittest.main()
