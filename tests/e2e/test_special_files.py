"""Files that are not regular files, and links in the save area.

The runner opens every file it reads without waiting on it and reads only regular files: a FIFO,
a folder or a device where the game file, its debug file, options.ini or a start-up library is
looked for ends the start (the game file itself: test_gamedata_streams) with a message and exit code 1, at once. Save-area names are opened
from the save folder down without following links, so a link inside the save area never leads a
save out of it. Every run has a timeout, so that a runner that waits fails the test instead of
holding it."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner_env, temp_dir  # noqa: E402

# Long enough for a loaded machine, far shorter than a wait that never ends.
TIMEOUT = 30
NO_LEAK_CHECK = {"ASAN_OPTIONS": "detect_leaks=0"}


def game(folder, body="  callp show_debug_message \"started\"\n"):
    text = ".script main locals=2\n" + body + "  exit.e\n"
    return build_game(folder, {
        "header": {"project": "Files"},
        "code": [{"asm": text}],
        "scripts": [{"name": "main", "code": "main"}],
        "globals": ["main"],
    })


def run(folder, args, env=None):
    extra = dict(NO_LEAK_CHECK)
    extra["XDG_DATA_HOME"] = os.path.join(folder, "data")
    extra.update(env or {})
    return run_runner_env(args + ["-headless"], extra, cwd=folder, timeout=TIMEOUT)


def make_special(path, kind):
    """Makes path a FIFO, a folder, or a link to a device."""
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "folder":
        os.mkdir(path)
    else:
        os.symlink(kind, path)


class SpecialFilesTest(unittest.TestCase):
    def test_a_debug_file_that_is_no_regular_file_ends_the_start(self):
        for kind, reason in [("fifo", "it is not a regular file"), ("folder", "it is a folder"),
                             ("/dev/zero", "it is not a regular file")]:
            with self.subTest(kind=kind), temp_dir() as d:
                path = game(d)
                debug = os.path.join(d, "data.vvdebug")
                make_special(debug, kind)
                code, out, err = run(d, ["-game", path])
                self.assertEqual(code, 1, out + err)
                self.assertIn("Debug file %s cannot be read: %s\n" % (debug, reason), out + err)
                self.assertNotIn("started", out)

    def test_an_options_file_that_is_no_regular_file_ends_the_start(self):
        cases = [
            ("fifo", "it is not a regular file"),
            ("folder", "it is a folder"),
            ("/dev/zero", "it is not a regular file"),
            ("/dev/urandom", "it is not a regular file"),
        ]
        for kind, reason in cases:
            with self.subTest(kind=kind), temp_dir() as d:
                path = game(d)
                make_special(os.path.join(d, "options.ini"), kind)
                code, out, err = run(d, ["-game", path])
                self.assertEqual(code, 1, out + err)
                self.assertIn("options.ini cannot be read: %s\n" % reason, out + err)
                self.assertNotIn("started", out)

    def test_an_options_file_past_the_cap_ends_the_start_and_one_below_it_is_read(self):
        for size, started in [(1 << 20, True), ((1 << 20) + 1, False)]:
            with self.subTest(size=size), temp_dir() as d:
                path = game(d)
                with open(os.path.join(d, "options.ini"), "w") as f:
                    f.write("[DEFAULT]\n" + ";" * (size - 11) + "\n")
                code, out, err = run(d, ["-game", path])
                if started:
                    self.assertEqual(code, 0, out + err)
                    self.assertIn("started\n", out)
                else:
                    self.assertEqual(code, 1, out + err)
                    self.assertIn("options.ini cannot be read: it is larger than 1048576 bytes\n",
                                  out + err)

    def test_a_start_up_library_that_is_no_regular_file_ends_the_start(self):
        for kind, reason in [("fifo", "it is not a regular file"), ("folder", "it is a folder")]:
            with self.subTest(kind=kind), temp_dir() as d:
                path = game(d)
                make_special(os.path.join(d, "hook.so"), kind)
                with open(os.path.join(d, "options.ini"), "w") as f:
                    f.write("[Windows]\nPreGraphicsInitFile=hook.so\n")
                code, out, err = run(d, ["-game", path])
                self.assertEqual(code, 1, out + err)
                self.assertIn("PreGraphicsInitFile hook.so cannot be loaded: %s\n" % reason,
                              out + err)
                self.assertNotIn("started", out)


MAKE_MAP = """
  callc ds_map_create
  pop.v.v local.m
  callc ds_map_add local.m "name" "hero"
  popz.v
"""

# Five refusals (-1 each), then a save and load inside the area that work.
SAVES = MAKE_MAP + """
  callp ds_map_secure_save local.m "outlink/x.sav"
  callp ds_map_secure_load "outlink/kept.sav"
  callp ds_map_secure_save local.m "filelink.sav"
  callp ds_map_secure_save local.m "fifo.sav"
  callp ds_map_secure_load "fifo.sav"
  callp ds_map_secure_save local.m "in/ok.sav"
  callc ds_map_secure_load "in/ok.sav"
  pop.v.v local.n
  callp ds_map_find_value local.n "name"
"""


class SaveAreaLinksTest(unittest.TestCase):
    def test_saves_through_links_or_into_fifos_are_refused_and_write_nothing_outside(self):
        with temp_dir() as d:
            saves = os.path.join(d, "data", "Files")
            outside = os.path.join(d, "outside")
            os.mkdir(outside)
            # A good save of this machine, moved out of the area: it must not
            # load through a link to where it now is.
            code, out, err = run(d, ["-game", game(d, MAKE_MAP + '  callp ds_map_secure_save local.m "kept.sav"\n')])
            self.assertEqual((code, out.splitlines().count("0")), (0, 1), out + err)
            os.rename(os.path.join(saves, "kept.sav"), os.path.join(outside, "kept.sav"))
            os.symlink(outside, os.path.join(saves, "outlink"))
            target = os.path.join(outside, "target.sav")
            with open(target, "w") as f:
                f.write("untouched")
            os.symlink(target, os.path.join(saves, "filelink.sav"))
            os.mkfifo(os.path.join(saves, "fifo.sav"))

            code, out, err = run(d, ["-game", game(d, SAVES)])
            self.assertEqual(code, 0, out + err)
            self.assertEqual(out.splitlines().count("-1"), 5, out + err)
            self.assertIn("hero", out.splitlines())
            self.assertEqual(sorted(os.listdir(outside)), ["kept.sav", "target.sav"])
            with open(target) as f:
                self.assertEqual(f.read(), "untouched")
            self.assertTrue(os.path.isfile(os.path.join(saves, "in", "ok.sav")))

    def test_a_listing_through_a_link_lists_nothing_outside(self):
        listing = """
  callp file_find_first "outlink/*" 0
  callp file_find_close
  callp file_find_first "in/*" 0
  callp file_find_close
"""
        with temp_dir() as d:
            saves = os.path.join(d, "data", "Files")
            outside = os.path.join(d, "outside")
            os.makedirs(os.path.join(saves, "in"))
            os.mkdir(outside)
            for folder in (outside, os.path.join(saves, "in")):
                with open(os.path.join(folder, "secret.txt"), "w") as f:
                    f.write("x")
            os.symlink(outside, os.path.join(saves, "outlink"))
            code, out, err = run(d, ["-game", game(d, listing)])
            self.assertEqual(code, 0, out + err)
            lines = out.splitlines()
            # The link's folder lists nothing; the area's own folder lists its file.
            at = lines.index("secret.txt")
            self.assertEqual(lines[at - 2:at], ["", "undefined"], out)


if __name__ == "__main__":
    unittest.main()
