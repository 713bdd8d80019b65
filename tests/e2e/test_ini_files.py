"""INI files in the real runner: the game's own code writes a new INI file into the save area and
gets its text back from ini_close, reads a file shipped beside the game, changes it and saves
the change into the save area (the shipped copy stays), flushes a file while it is open, and is
told when a file cannot be written."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

MAIN = """
.script main
  callc ini_open "new.ini"
  popz.v
  callc ini_write_string "s" "k" "v"
  popz.v
  callc ini_close
  pop.v.v global.text
  callp string_length global.text
  push.v global.text
  print
  callc ini_open "shipped.ini"
  popz.v
  callp ini_read_string "video" "width" "none"
  callp ini_read_real "video" "height" 0
  callp ini_key_exists "video" "empty"
  callp ini_read_string "video" "again" "none"
  callc ini_write_real "video" "scale" 1.5
  popz.v
  callc ini_close
  popz.v
  callc ini_open "untouched.ini"
  popz.v
  callp ini_section_exists "a"
  callc ini_close
  popz.v
  callc ini_open "blocked.ini"
  popz.v
  callc ini_write_string "s" "k" "v"
  popz.v
  callp ini_close
  callc ini_open "flush.ini"
  popz.v
  callc ini_write_string "s" "k" "v"
  popz.v
  callc ini_write_string "SYSTEM_COMMAND" "INI_FILE_FLUSH" "NOW"
  popz.v
  callc ini_write_string "s" "late" "w"
  popz.v
  exit.e
"""

SHIPPED = b"\xef\xbb\xbf; display\r\n[video]\r\nwidth = 640 ; px\r\nheight=\"480\"\r\nempty=\r\n[video]\r\nagain=1\r\n"


class IniFilesTest(unittest.TestCase):
    def test_ini_files_are_read_written_and_flushed(self):
        with temp_dir() as d:
            path = build_game(d, {
                "header": {"project": "IniFiles"},
                "code": [{"asm": MAIN}],
                "scripts": [{"name": "main", "code": "main"}],
                "globals": ["main"],
            })
            with open(os.path.join(d, "shipped.ini"), "wb") as f:
                f.write(SHIPPED)
            with open(os.path.join(d, "untouched.ini"), "wb") as f:
                f.write(b"[a]\nk=1\n")
            data_home = os.path.join(d, "data")
            area = os.path.join(data_home, "IniFiles")
            # A folder where the file would go: the write fails.
            os.makedirs(os.path.join(area, "blocked.ini"))
            elsewhere = os.path.join(d, "elsewhere")
            os.makedirs(elsewhere)
            code, out, err = run_runner_env(["-game", path, "-headless"], {"XDG_DATA_HOME": data_home},
                                            cwd=elsewhere)
            self.assertEqual(code, 0, out + err)

            def saved(name):
                with open(os.path.join(area, name), "rb") as f:
                    return f.read()

            lines = out.splitlines()
            at = lines.index("12")
            # ini_close's text (its CR LF ends read as line ends here), then
            # the shipped file's values: the key with an empty value and the
            # repeated section's key are not read.
            self.assertEqual(lines[at:at + 9], ["12", "[s]", 'k="v"', "", "640", "480", "0", "none", "1"], out)
            # A failed write is reported; ini_close still returns the text.
            at = lines.index("ERROR!!! :: Failed to write INI file: blocked.ini")
            self.assertEqual(lines[at + 1:at + 3], ["[s]", 'k="v"'], out)
            self.assertEqual(saved("new.ini"), b'[s]\r\nk="v"\r\n')
            self.assertEqual(saved("shipped.ini"),
                             b'[video]\r\nwidth="640"\r\nheight="480"\r\nscale="1.500000"\r\n')
            with open(os.path.join(d, "shipped.ini"), "rb") as f:
                self.assertEqual(f.read(), SHIPPED)
            # Unchanged: nothing written.
            self.assertFalse(os.path.exists(os.path.join(area, "untouched.ini")))
            # Flushed while open; the later change is not saved at game end.
            self.assertEqual(saved("flush.ini"), b'[s]\r\nk="v"\r\n')


if __name__ == "__main__":
    unittest.main()
