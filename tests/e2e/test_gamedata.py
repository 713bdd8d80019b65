"""Loading builder-made game files with the real runner."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import (build_game, datawin_binary, dump_game, make_content,  # noqa: E402
                           run_runner, run_runner_env, temp_dir)


class GameDataTest(unittest.TestCase):
    def test_minimal_file_loads(self):
        with temp_dir() as d:
            game = build_game(d, {"header": {"project": "Minimal"}})
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            listing = dump_game(game)
            for chunk in listing["chunks"]:
                mb = chunk["length"] / (1024.0 * 1024.0)
                self.assertIn("Process Chunk: %s   %u  (%4.2fMB)" % (chunk["tag"], chunk["length"], mb),
                              out)
            self.assertIn("Entering main loop.", out)
            self.assertLess(out.index("Process Chunk: GEN8"), out.index("Entering main loop."))

    def test_the_game_loads_and_frees_its_scripts(self):
        # The game of game/ (what scripts/run.sh runs): its script table and
        # code go away with the game data, so the sanitizer build sees no leak.
        import subprocess
        with temp_dir() as d:
            game = os.path.join(d, "data.win")
            subprocess.run([datawin_binary(), "build", make_content(d), "-o", game],
                           check=True, capture_output=True, text=True)
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertIn("Process Chunk: SCPT", out)
            self.assertIn("Entering main loop.", out)
            self.assertNotIn("LeakSanitizer", err)

    def test_failed_loads_end_with_exit_code_1(self):
        with temp_dir() as d:
            unknown = build_game(d, {"extra_chunks": [{"tag": "ZZZZ", "hex": "01020304"}]}, "unknown.win")
            code, out, err = run_runner(["-game", unknown, "-headless"], cwd=d)
            self.assertEqual(code, 1)
            tag = struct.unpack("<i", b"ZZZZ")[0]
            self.assertIn("unknown Chunk ZZZZ:%d" % tag, out + err)
            self.assertIn("Failed to load the game", out + err)
            self.assertNotIn("Entering main loop.", out)

            sized = build_game(d, {}, "sized.win")
            with open(sized, "r+b") as f:
                form = struct.unpack("<I", f.read(8)[4:8])[0]
                f.seek(4)
                f.write(struct.pack("<I", form + 1))
            size = os.path.getsize(sized)
            code, out, err = run_runner(["-game", sized, "-headless"], cwd=d)
            self.assertEqual(code, 1)
            self.assertIn("Error attempting to load wad file with unexpected size %d szFORM %d"
                          % (size, form + 1), out + err)

            # A file past 2 GiB (sparse: one chunk whose body runs to its end)
            # states its real size, not a negative one.
            large = os.path.join(d, "large.win")
            with open(large, "wb") as f:
                f.write(b"FORM" + struct.pack("<I", 8) + b"BIG!" + struct.pack("<I", 1 << 31))
                f.truncate((1 << 31) + 16)
            code, out, err = run_runner(["-game", large, "-headless"], cwd=d)
            self.assertEqual(code, 1)
            self.assertIn("Error attempting to load wad file with unexpected size %d szFORM 8\n"
                          % ((1 << 31) + 16), out + err)

            missing = os.path.join(d, "missing.win")
            code, out, err = run_runner(["-game", missing, "-headless"], cwd=d)
            self.assertEqual(code, 1)
            self.assertIn("Unable to find game!!: " + missing, out + err)

    def test_format_versions(self):
        for version in (7, 15):
            with self.subTest(version=version), temp_dir() as d:
                game = build_game(d, {"version": version, "header": {"project": "V"},
                                      "code": [{"asm": ".script main\n  exit.e\n"}]})
                listing = dump_game(game)
                code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
                self.assertEqual(code, 0, out + err)
                for chunk in listing["chunks"]:
                    self.assertIn("Process Chunk: %s   %u " % (chunk["tag"], chunk["length"]), out)
                self.assertIn("Entering main loop.", out)

    def test_exit_runs_the_next_game_in_the_same_process(self):
        with temp_dir() as d:
            first = build_game(d, {"header": {"project": "First"}}, "first.win")
            second = build_game(d, {"header": {"project": "Second game"}}, "second game.win")
            code, out, err = run_runner(["-game", first, "-exit", second, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertEqual(out.count("Entering main loop."), 2)
            self.assertIn("Setting scheduler resolution to 1", out)
            self.assertIn("Unsetting previous scheduler resolution of 1", out)
            # The second pass got -game and the name in quotes, blank kept.
            self.assertIn("Loaded File " + second, out)
            code, out, err = run_runner(["-game", first, "-headless"], cwd=d)
            self.assertEqual(out.count("Entering main loop."), 1)

    def test_shared_runner_block_is_inherited_or_refused(self):
        with temp_dir() as d:
            game = build_game(d, {})
            code, out, err = run_runner_env(["-game", game], {"QUILLORIX_RUNNER_BLOCK_HANDLE": "7FFFFFF0"},
                                            cwd=d)
            self.assertEqual(code, 1)
            self.assertIn("Unable to map inherited SharedRunnerBlock (error", out + err)
            self.assertNotIn("Entering main loop.", out)

            fd = os.memfd_create("block", 0)
            os.ftruncate(fd, 136)
            # Headless: a game without rooms has nothing to run frames in.
            code, out, err = run_runner_env(["-game", game, "-headless"],
                                            {"QUILLORIX_RUNNER_BLOCK_HANDLE": "%X" % fd},
                                            cwd=d, pass_fds=(fd,))
            os.close(fd)
            self.assertEqual(code, 0, out + err)
            self.assertIn("Entering main loop.", out)

    def test_at_files_of_the_working_directory_are_unflattened(self):
        with temp_dir() as d:
            game = build_game(d, {})
            for name in ("maps@one", ".maps@two", "up@..@out", "a@b@level"):
                with open(os.path.join(d, name), "w") as f:
                    f.write(name)
            # Headless: a game without rooms has nothing to run frames in.
            code, out, err = run_runner(["-game", game, "-headless"], cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertTrue(os.path.isfile(os.path.join(d, "maps", "one")))
            self.assertTrue(os.path.isfile(os.path.join(d, ".maps@two")))
            self.assertTrue(os.path.isfile(os.path.join(d, "up@..@out")))
            self.assertFalse(os.path.exists(os.path.join(os.path.dirname(d), "out")))
            self.assertTrue(os.path.isfile(os.path.join(d, "a", "b", "level")))


if __name__ == "__main__":
    unittest.main()
