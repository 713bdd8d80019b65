"""Buffers in the real runner: the game's own code loads a file shipped beside the game (the save
area's copy first when there is one), saves buffers into the save area (folders made as needed)
and reads them back, and compresses and decompresses them."""
import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

MAIN = """
.script main locals=4
  callc buffer_load "shipped.bin"
  pop.v.v local.b
  callp buffer_get_size local.b
  callp buffer_peek local.b 0 11
  callc buffer_write local.b 13 "!"
  popz.v
  callc buffer_seek local.b 2 0
  popz.v
  callc buffer_write local.b 13 "tail"
  popz.v
  callc buffer_save local.b "out/copy.bin"
  popz.v
  callc buffer_compress local.b 0 -1
  pop.v.v local.c
  callc buffer_save local.c "out/packed.bin"
  popz.v
  callc buffer_load "out/packed.bin"
  pop.v.v local.d
  callc buffer_decompress local.d
  pop.v.v local.d
  callp buffer_md5 local.d 0 -1
  callp buffer_md5 local.b 0 15
  callp buffer_load "missing.bin"
  exit.e
"""


def game(folder):
    return build_game(folder, {
        "header": {"project": "BufferFiles"},
        "code": [{"asm": MAIN}],
        "scripts": [{"name": "main", "code": "main"}],
        "globals": ["main"],
    })


class BufferFilesTest(unittest.TestCase):
    def run_with(self, d, bundle_bytes, save_bytes=None):
        path = game(d)
        with open(os.path.join(d, "shipped.bin"), "wb") as f:
            f.write(bundle_bytes)
        data_home = os.path.join(d, "data")
        if save_bytes is not None:
            os.makedirs(os.path.join(data_home, "BufferFiles"))
            with open(os.path.join(data_home, "BufferFiles", "shipped.bin"), "wb") as f:
                f.write(save_bytes)
        elsewhere = os.path.join(d, "elsewhere")
        os.makedirs(elsewhere)
        code, out, err = run_runner_env(["-game", path, "-headless"], {"XDG_DATA_HOME": data_home},
                                        cwd=elsewhere)
        return code, out, err, os.path.join(data_home, "BufferFiles")

    def test_a_shipped_file_is_loaded_changed_saved_and_compressed(self):
        with temp_dir() as d:
            code, out, err, area = self.run_with(d, b"hello\x00world")
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            at = lines.index("11")
            self.assertEqual(lines[at + 1], "hello", out)
            with open(os.path.join(area, "out", "copy.bin"), "rb") as f:
                copy = f.read()
            # The write at position 0 replaced "h"; the grow buffer doubled
            # to 22 bytes for the tail written at its end.
            self.assertEqual(copy, b"!ello\x00worldtail")
            with open(os.path.join(area, "out", "packed.bin"), "rb") as f:
                self.assertEqual(zlib.decompress(f.read()), copy)
            # Digests cover the block (22 bytes), so the 15 used bytes are asked for.
            self.assertEqual(lines[at + 2], lines[at + 3], out)
            failed = lines.index("ERROR!!! :: Failed to open file: missing.bin for buffer_load()")
            self.assertEqual(lines[failed + 1], "-1", out)

    def test_the_save_area_copy_comes_first(self):
        with temp_dir() as d:
            code, out, err, _ = self.run_with(d, b"bundle", b"saved!\x00")
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            at = lines.index("7")
            self.assertEqual(lines[at + 1], "saved!", out)


if __name__ == "__main__":
    unittest.main()
