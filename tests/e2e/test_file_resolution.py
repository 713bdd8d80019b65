"""A script's file names resolved by the real runner: a relative name and an absolute name inside
the game's folder read the file beside the game, a name outside both areas is refused with the
sandbox's message, and the save area's copy shadows the bundle's."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402


def main_code(names):
    """For each name: the width of the grid load_csv reads, or -1 when it gives none."""
    lines = [".script main"]
    for i, name in enumerate(names):
        lines += [
            '  callc load_csv "%s"' % name,
            "  pop.v.v global.grid",
            "  callc is_real global.grid",
            "  conv.v.b",
            "  bt none_%d" % i,
            "  callp ds_grid_width global.grid",
            "  b next_%d" % i,
            "none_%d:" % i,
            "  callp string global.grid",
            "next_%d:" % i,
        ]
    lines.append("  exit.e")
    return "\n".join(lines) + "\n"


class FileResolutionTest(unittest.TestCase):
    def test_names_resolve_into_the_bundle_and_outside_names_are_refused(self):
        with temp_dir() as d:
            game_folder = os.path.join(d, "game")
            os.makedirs(game_folder)
            with open(os.path.join(game_folder, "three.csv"), "wb") as f:
                f.write(b"a,b,c\n")
            outside = os.path.join(d, "outside.csv")
            with open(outside, "wb") as f:
                f.write(b"x,y\n")
            data_home = os.path.join(d, "data")
            os.makedirs(os.path.join(data_home, "Resolve"))
            with open(os.path.join(data_home, "Resolve", "shadow.csv"), "wb") as f:
                f.write(b"s\n")
            with open(os.path.join(game_folder, "shadow.csv"), "wb") as f:
                f.write(b"b1,b2\n")
            names = ["three.csv", os.path.join(game_folder, "three.csv"), outside, "../outside.csv",
                     "shadow.csv"]
            path = build_game(game_folder, {
                "header": {"project": "Resolve"},
                "code": [{"asm": main_code(names)}],
                "scripts": [{"name": "main", "code": "main"}],
                "globals": ["main"],
            })
            elsewhere = os.path.join(d, "elsewhere")
            os.makedirs(elsewhere)
            code, out, err = run_runner_env(["-game", path, "-headless"],
                                            {"XDG_DATA_HOME": data_home, "XDG_CACHE_HOME": os.path.join(d, "cache")},
                                            cwd=elsewhere)
            self.assertEqual(code, 0, out + err)
            widths = [line for line in out.splitlines() if line.lstrip("-").isdigit()]
            self.assertEqual(widths, ["3", "3", "-1", "-1", "1"], out)
            self.assertIn("Error! not allowing file operation with filename '%s'.\n" % outside, out)


if __name__ == "__main__":
    unittest.main()
