"""A CSV file beside the game read by load_csv into a ds_grid and read back with ds_grid_get by
the game's own code in the real runner; the save area is looked at first."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

MAIN = """
.script main
  callc load_csv "table.csv"
  pop.v.v global.grid
  callp ds_grid_width global.grid
  callp ds_grid_height global.grid
  callp ds_grid_get global.grid 0 0
  callp ds_grid_get global.grid 1 0
  callp ds_grid_get global.grid 0 1
  callp ds_grid_get global.grid 1 1
  callp load_csv "missing.csv"
  exit.e
"""


def game(folder):
    return build_game(folder, {
        "header": {"project": "Csv"},
        "code": [{"asm": MAIN}],
        "scripts": [{"name": "main", "code": "main"}],
        "globals": ["main"],
    })


class CsvTest(unittest.TestCase):
    def run_with(self, bundle_text, save_text=None):
        with temp_dir() as d:
            path = game(d)
            with open(os.path.join(d, "table.csv"), "wb") as f:
                f.write(bundle_text)
            data_home = os.path.join(d, "data")
            if save_text is not None:
                os.makedirs(os.path.join(data_home, "Csv"))
                with open(os.path.join(data_home, "Csv", "table.csv"), "wb") as f:
                    f.write(save_text)
            # Run from another folder: the bundle is the game file's folder.
            elsewhere = os.path.join(d, "elsewhere")
            os.makedirs(elsewhere)
            return run_runner_env(["-game", path, "-headless"], {"XDG_DATA_HOME": data_home}, cwd=elsewhere)

    def test_a_csv_beside_the_game_reads_back_through_ds_grid_get(self):
        code, out, err = self.run_with(b'name,"say ""hi"", then"\r\nbox,7\r\n\r\nextra,row,dropped\n')
        self.assertEqual(code, 0, out + err)
        lines = out.splitlines()
        at = lines.index("2")
        self.assertEqual(lines[at:at + 7], ["2", "3", "name", 'say "hi", then', "box", "7", "-1"], out)

    def test_the_save_area_copy_comes_first(self):
        code, out, err = self.run_with(b"bundle,b\nx,y\n", b"save,s\nu,v\n")
        self.assertEqual(code, 0, out + err)
        self.assertIn("\nsave\ns\nu\nv\n", "\n" + out, out)
        self.assertNotIn("bundle", out, out)


if __name__ == "__main__":
    unittest.main()
