"""Numbered text and binary files in the real runner: the game's own code opens, reads, writes
and closes them, and the files it leaves in the save area (and the bundle's, which never change)
are checked byte for byte."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

PROJECT = "TextBinFiles"

# a LF b then a line end; a CR LF b is kept as it is; numbers end with a blank.
TEXT_WRITES = """
.script main locals=2
  callc file_text_open_write "out/lines.txt"
  pop.v.v local.f
  callc file_text_write_string local.f "a\\nb"
  popz.v
  callc file_text_writeln local.f
  popz.v
  callc file_text_write_real local.f 12.5
  popz.v
  callc file_text_write_real local.f 1e+20
  popz.v
  callp file_text_close local.f
  callc file_text_open_append "shipped.txt"
  pop.v.v local.f
  callc file_text_write_string local.f "new\\n"
  popz.v
  callp file_text_close local.f
  callc file_text_open_write "../outside.txt"
  pop.v.v local.f
  callc file_text_write_string local.f "lost"
  popz.v
  callp file_text_close local.f
  callp file_text_close 7
  exit.e
"""

# abc CR LF def: read_string, eoln, readln (its length), read_string, eof; then numbers.
TEXT_READS = """
.script main locals=2
  callc file_text_open_read "lines.txt"
  pop.v.v local.f
  callp file_text_read_string local.f
  callp file_text_eoln local.f
  callc file_text_readln local.f
  call.i string_length 1
  print
  callp file_text_eof local.f
  callp file_text_read_string local.f
  callp file_text_eof local.f
  callp file_text_close local.f
  callc file_text_open_read "numbers.txt"
  pop.v.v local.f
  callp file_text_read_real local.f
  callp file_text_read_real local.f
  callp file_text_read_real local.f
  callc file_text_close local.f
  popz.v
  callc file_text_open_read "bom.txt"
  pop.v.v local.f
  callc file_text_read_string local.f
  call.i string_length 1
  print
  callc file_text_close local.f
  popz.v
  callc file_text_open_from_string "\ufeffxy"
  pop.v.v local.f
  callc file_text_read_string local.f
  call.i string_length 1
  print
  callp file_text_open_read "missing.txt"
  exit.e
"""

# 256 bytes read one at a time (summed), then one more read.
BINARY_READS = """
.script main locals=3
  callc file_bin_open "table.bin" 0
  pop.v.v local.f
  callp file_bin_size local.f
  push.d 0
  pop.v.d local.sum
  push.d 0
  pop.v.d local.i
loop:
  pushl.v local.i
  push.d 256
  set.d.v lt
  bf done
  callc file_bin_read_byte local.f
  pushl.v local.sum
  add.v.v
  pop.v.v local.sum
  pushl.v local.i
  push.d 1
  add.d.v
  pop.v.v local.i
  b loop
done:
  pushl.v local.sum
  print
  callp file_bin_position local.f
  callp file_bin_read_byte local.f
  callc show_debug_message "not reached"
  popz.v
  exit.e
"""

# Mode 2 left unchanged keeps the file; one byte changed keeps the rest; a written file, a
# rewrite, and the whole-file built-ins.
BINARY_WRITES = """
.script main locals=2
  callc file_bin_open "keep.bin" 2
  pop.v.v local.f
  callp file_bin_close local.f
  callc file_bin_open "patch.bin" 2
  pop.v.v local.f
  callc file_bin_write_byte local.f 330
  popz.v
  callp file_bin_close local.f
  callc file_bin_open "new/made.bin" 1
  pop.v.v local.f
  callc file_bin_seek local.f 2
  popz.v
  callc file_bin_write_byte local.f 7
  popz.v
  callp file_bin_size local.f
  callp file_bin_open "missing.bin" 0
  callp file_bin_read_byte local.f
  exit.e
"""

WHOLE_FILES = """
.script main locals=2
  callc file_bin_open "again.bin" 1
  pop.v.v local.f
  callc file_bin_write_byte local.f 1
  popz.v
  callc file_bin_rewrite local.f
  popz.v
  callc file_bin_write_byte local.f 2
  popz.v
  callp file_bin_close local.f
  callp file_exists "shipped.txt"
  callp file_exists "nothing.txt"
  callp file_delete "shipped.txt"
  callp file_rename "shipped.txt" "moved.txt"
  callp file_copy "shipped.txt" "copies/copy.txt"
  callp file_copy "nothing.txt" "copies/none.txt"
  callp file_rename "copies/copy.txt" "renamed.txt"
  callp file_exists "copies/copy.txt"
  callp file_delete "renamed.txt"
  callp file_exists "renamed.txt"
  callc file_bin_open "left.bin" 1
  pop.v.v local.f
  callc file_bin_write_byte local.f 9
  popz.v
  callc file_text_open_write "dropped.txt"
  pop.v.v local.f
  callc file_text_write_string local.f "gone"
  popz.v
  exit.e
"""


def opens(builtin, argument, close):
    """Opens 31 files (printing the last slot), closes slot 5, opens again, then a 32nd."""
    return """
.script main locals=2
  push.d 0
  pop.v.d local.i
loop:
  pushl.v local.i
  push.d 31
  set.d.v lt
  bf full
  callc {b} {a}
  pop.v.v local.f
  pushl.v local.i
  push.d 1
  add.d.v
  pop.v.v local.i
  b loop
full:
  pushl.v local.f
  print
  callc {close} 5
  popz.v
  callp {b} {a}
  callp {b} {a}
  exit.e
""".format(b=builtin, a=argument, close=close)


class TextBinaryFilesTest(unittest.TestCase):
    def run_game(self, d, asm, bundle=None, save=None):
        path = build_game(d, {
            "header": {"project": PROJECT},
            "code": [{"asm": asm}],
            "scripts": [{"name": "main", "code": "main"}],
            "globals": ["main"],
        })
        area = os.path.join(d, "data", PROJECT)
        for folder, files in ((d, bundle or {}), (area, save or {})):
            for name, data in files.items():
                os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
        elsewhere = os.path.join(d, "elsewhere")
        os.makedirs(elsewhere)
        code, out, err = run_runner_env(["-game", path, "-headless"], {"XDG_DATA_HOME": os.path.join(d, "data")},
                                        cwd=elsewhere)
        return code, out, err, area

    def printed(self, out):
        """The lines the game's code printed: after the scripts are prepared, until the next
        start-up step or an error's report."""
        lines = out.splitlines()
        lines = lines[lines.index("Script_Prepare() ") + 1:]
        for at, line in enumerate(lines):
            if line == "TimeLine_Prepare() " or line.startswith("ERROR!!! :: ###"):
                return lines[:at]
        return lines

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_text_writes_end_lines_with_cr_lf_and_append_leaves_the_bundle_alone(self):
        with temp_dir() as d:
            code, out, err, area = self.run_game(d, TEXT_WRITES, bundle={"shipped.txt": b"old\r\n"})
            self.assertEqual(code, 0, out + err)
            self.assertEqual(self.read(os.path.join(area, "out", "lines.txt")), b"a\r\nb\r\n12.5 1e+20 ")
            self.assertEqual(self.read(os.path.join(area, "shipped.txt")), b"old\r\nnew\r\n")
            self.assertEqual(self.read(os.path.join(d, "shipped.txt")), b"old\r\n")
            self.assertFalse(os.path.exists(os.path.join(d, "data", "outside.txt")))
            # Written back twice; the refused name is reported and closes with 0; a slot never
            # opened closes quietly with 0.
            self.assertEqual(self.printed(out), [
                "1", "1", "Error! not allowing file operation with filename '%s'." % os.path.join(d, "data", "outside.txt"),
                "ERROR!!! :: Failed to write file: ../outside.txt", "0", "0"], out)

    def test_text_reads_split_lines_numbers_and_skip_a_byte_order_mark(self):
        with temp_dir() as d:
            code, out, err, _ = self.run_game(d, TEXT_READS, bundle={
                "lines.txt": b"abc\r\ndef", "numbers.txt": b"12 34\r\n5", "bom.txt": b"\xef\xbb\xbfxy"})
            self.assertEqual(code, 0, out + err)
            self.assertEqual(self.printed(out),
                             ["abc", "1", "2", "0", "def", "1", "0", "12", "34", "5", "2", "3",
                              "ERROR!!! :: Failed to open file: missing.txt", "-1"], out)

    def test_the_save_areas_copy_is_read_before_the_bundles(self):
        with temp_dir() as d:
            code, out, err, _ = self.run_game(d, TEXT_READS, bundle={
                "lines.txt": b"abc\r\ndef", "numbers.txt": b"1 2 3", "bom.txt": b"xy"},
                save={"lines.txt": b"saved\nline"})
            self.assertEqual(code, 0, out + err)
            self.assertEqual(self.printed(out)[:7], ["saved", "1", "1", "0", "line", "1", "0"], out)

    def test_binary_bytes_read_to_the_end_then_one_more_raises(self):
        with temp_dir() as d:
            code, out, err, _ = self.run_game(d, BINARY_READS, bundle={"table.bin": bytes(range(256))})
            self.assertEqual(code, 1, out + err)
            self.assertEqual(self.printed(out), ["256", str(sum(range(256))), "256"], out)
            self.assertIn("Error reading byte.", err)
            self.assertNotIn("not reached", out)

    def test_binary_read_write_keeps_what_it_does_not_change(self):
        with temp_dir() as d:
            code, out, err, area = self.run_game(d, BINARY_WRITES,
                                                 save={"keep.bin": b"hello", "patch.bin": b"hello"})
            self.assertEqual(code, 1, out + err)
            self.assertEqual(self.read(os.path.join(area, "keep.bin")), b"hello")
            self.assertEqual(self.read(os.path.join(area, "patch.bin")), b"Jello")
            self.assertEqual(self.printed(out), ["1", "1", "3", "Error opening binary file missing.bin", "-1"], out)
            # Reading a file opened for writing only raises.
            self.assertIn("Error reading byte.", err)

    def test_rewrite_and_the_whole_file_builtins(self):
        with temp_dir() as d:
            code, out, err, area = self.run_game(d, WHOLE_FILES, bundle={"shipped.txt": b"ship"})
            self.assertEqual(code, 0, out + err)
            self.assertEqual(self.read(os.path.join(area, "again.bin")), b"\x02")
            # A bundle file is never deleted or renamed; it copies into the save area.
            self.assertEqual(self.read(os.path.join(d, "shipped.txt")), b"ship")
            self.assertEqual(self.printed(out), ["1", "1", "0", "0", "0", "0", "Unable to open source file nothing.txt",
                                                 "-1", "1", "0", "1", "0"], out)
            self.assertFalse(os.path.exists(os.path.join(area, "renamed.txt")))
            # At the end of the run a binary file left open is written back; a text file is not.
            self.assertEqual(self.read(os.path.join(area, "left.bin")), b"\x09")
            self.assertFalse(os.path.exists(os.path.join(area, "dropped.txt")))

    def test_a_32nd_open_raises_the_maximum_message(self):
        cases = [("binary", "file_bin_open", '"f.bin" 1', "file_bin_close"),
                 ("text", "file_text_open_from_string", '"x"', "file_text_close")]
        for label, builtin, argument, close in cases:
            with self.subTest(label), temp_dir() as d:
                code, out, err, _ = self.run_game(d, opens(builtin, argument, close))
                self.assertEqual(code, 1, out + err)
                self.assertEqual(self.printed(out), ["31", "5"], out)
                self.assertIn("Cannot open another file (maximum exceeded).", err)

    def test_slots_that_are_not_open_raise(self):
        reader = '  callc file_text_open_from_string "x"\n  pop.v.v local.f\n'
        cases = [
            ("callc file_text_close 0", "Trying to close text file that has not been opened."),
            ("callc file_text_close 32", "Trying to close text file that has not been opened."),
            ("callc file_bin_close 3", "Trying to close unopened file."),
            ("callc file_bin_rewrite 3", "Trying to rewrite unopened file."),
            ("callc file_bin_size 3", "File is not opened."),
            ("callc file_text_read_string 3", "File is not opened for reading."),
            (reader + "  callc file_text_write_string local.f \"y\"", "File not opened for writing."),
        ]
        for call, message in cases:
            with self.subTest(call), temp_dir() as d:
                asm = ".script main locals=1\n  %s\n  popz.v\n  callc show_debug_message \"not reached\"\n" \
                      "  popz.v\n  exit.e\n" % call.strip()
                code, out, err, _ = self.run_game(d, asm)
                self.assertEqual(code, 1, out + err)
                self.assertIn("\n%s\nat main\n" % message, err)
                self.assertNotIn("not reached", out)


if __name__ == "__main__":
    unittest.main()
