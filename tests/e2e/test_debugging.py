"""Debugging aids of the real runner: the frame profiler's report written at exit with -profiledump
(in the save area for a bare name, where it is named otherwise), and the debug-information file
beside a builder-made game (its chunks logged, its line tables and source texts naming the line of
a runtime error; a size word that does not match leaves it unused)."""
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, datawin_binary, run_binary, runner_binary, temp_dir  # noqa: E402
from test_scripts import NO_LEAK_CHECK  # noqa: E402
from test_transitions import CREATE, Game, count_up, when_equal  # noqa: E402

STEP = 3
ROW = re.compile(r"^(\S.{49}) (\d+\.\d{3}) {0,12} ?(\d+\.\d{3}) {0,12} ?(\d+\.\d{3})$")


def profiled_game(folder):
    """An object whose Step event calls abs and ends the game on the third frame."""
    game = Game("Profiled")
    obj = game.add_object("obj_p", {
        (CREATE, 0): "  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n",
        (STEP, 0): "  callc abs -2\n  popz.v\n" + count_up("frames") + when_equal("frames", 3, "done")
        + "  callc game_end\n  popz.v\ndone:\n",
    })
    game.add_room("rm", [(obj, None)])
    return game.build(folder)


def dump_rows(text):
    """The report's rows after its column header: {name: (ms/frame, ms/call, calls/frame)}."""
    lines = text.split("\n")
    start = lines.index("%-50s %-12s %-12s %s" % ("CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME")) + 1
    rows = {}
    for line in lines[start:]:
        if not line:
            continue
        match = ROW.match(line)
        assert match, line
        rows[match.group(1).rstrip()] = tuple(float(match.group(i)) for i in (2, 3, 4))
    return rows


class ProfileDumpTest(unittest.TestCase):
    def test_the_report_is_written_at_exit(self):
        for label in ["bare name", "with a folder"]:
            with self.subTest(label), temp_dir() as d:
                path = profiled_game(d)
                save = os.path.join(d, "xdg")
                name = "profile.txt" if label == "bare name" else os.path.join(d, "out", "profile.txt")
                if label != "bare name":
                    os.makedirs(os.path.join(d, "out"))
                code, out, err = run_binary(runner_binary(), ["-game", path, "-profiledump", name, "0"], cwd=d,
                                            extra_env={"XDG_DATA_HOME": save})
                self.assertEqual(code, 0, out + err)
                target = os.path.join(save, "Profiled", "profile.txt") if label == "bare name" else name
                self.assertIn("Dumping profile data to %s\n" % target, out + err)
                self.assertEqual((out + err).count("Dumping profile data"), 1, out + err)
                with open(target) as f:
                    text = f.read()
                lines = text.split("\n")
                self.assertEqual(lines[0], "%s (Linux)" % path)
                self.assertEqual(lines[1], "")
                self.assertRegex(lines[2], r"^Frame Count: {18} [1-9]\d*$")
                self.assertRegex(lines[3], r"^Frame total ms: {15} \d+$")
                self.assertRegex(lines[4], r"^Average frame time\(ms\): {7} \d+\.\d\d$")
                self.assertRegex(lines[5], r"^Average step time\(ms\): {8} \d+\.\d\d$")
                self.assertEqual(lines[6], "")
                rows = dump_rows(text)
                for zone in ["[DoAStep]", "[HandleStep]", "[Start_Frame]", "[End_Frame]", "[DrawRoom]",
                             "[UpdateActiveLists]", "[DrawTheRoom]"]:
                    self.assertIn(zone, rows, text)
                # Each frame is one DoAStep; the Step event's code object and the built-in it calls are
                # named, abs called once per Step event.
                frames = int(lines[2].split()[-1])
                self.assertEqual(rows["[DoAStep]"][2], 1.0, text)
                self.assertIn("obj_p_3_0", rows, text)
                self.assertIn("abs", rows, text)
                self.assertEqual(rows["abs"][2], round(3 / frames, 3), text)

    def test_without_the_option_nothing_is_written(self):
        with temp_dir() as d:
            path = profiled_game(d)
            code, out, err = run_binary(runner_binary(), ["-game", path], cwd=d,
                                        extra_env={"XDG_DATA_HOME": os.path.join(d, "xdg")})
            self.assertEqual(code, 0, out + err)
            self.assertNotIn("Dumping profile data", out + err)

    def test_a_quiet_game_has_no_profiler(self):
        with temp_dir() as d:
            game = Game("Quiet")
            obj = game.add_object("obj_q", {(CREATE, 0): "  callc game_end\n  popz.v\n"})
            game.add_room("rm", [(obj, None)])
            game.header["quiet"] = 1
            path = game.build(d)
            target = os.path.join(d, "profile.txt")
            code, out, err = run_binary(runner_binary(), ["-game", path, "-profiledump", target, "0"], cwd=d,
                                        extra_env={"XDG_DATA_HOME": os.path.join(d, "xdg")})
            self.assertEqual(code, 0, out + err)
            self.assertNotIn("Dumping profile data", out + err)
            self.assertFalse(os.path.exists(target))

    def test_a_file_that_cannot_be_opened_is_reported(self):
        with temp_dir() as d:
            path = profiled_game(d)
            target = os.path.join(d, "missing", "profile.txt")
            code, out, err = run_binary(runner_binary(), ["-game", path, "-profiledump", target, "0"], cwd=d,
                                        extra_env={"XDG_DATA_HOME": os.path.join(d, "xdg")})
            self.assertEqual(code, 0, out + err)
            self.assertIn("Dumping profile data to %s\n...FAILED to open file\n" % target, out + err)


SOURCE = "// first\n// second\nabs(\"text\")\n// fourth"


def debug_game(folder, source, lines, size_word=None):
    """A game whose global initialisation code raises, with a debug file for it."""
    info = {"code": [{"lines": lines, "source": source}], "instances": ["inst_a", None]}
    if size_word is not None:
        info["size_word"] = size_word
    return build_game(folder, {
        "header": {"project": "Debugged"},
        "code": [{"asm": ".script main\n  callc abs \"text\"\n  exit.e\n"}],
        "scripts": [{"name": "main", "code": "main"}],
        "globals": ["main"],
        "debug_info": info,
    })


def dump_debug(path):
    proc = subprocess.run([datawin_binary(), "dump", path], capture_output=True, text=True, check=True)
    return json.loads(proc.stdout)


class DebugFileTest(unittest.TestCase):
    def test_the_builder_writes_the_file_and_its_dump_reads_it_back(self):
        with temp_dir() as d:
            debug_game(d, SOURCE, [[0, 0], [12, 20]])
            dump = dump_debug(os.path.join(d, "data.vvdebug"))
        self.assertTrue(dump["size_matches"], dump)
        chunks = {c["tag"]: c for c in dump["chunks"]}
        self.assertEqual(list(chunks), ["DBGI", "SCPT", "INST"])
        self.assertEqual(chunks["DBGI"]["content"], [{"record": 0, "lines": [[0, 0], [12, 20]]}])
        self.assertEqual(chunks["SCPT"]["content"], [SOURCE])
        self.assertEqual(chunks["INST"]["content"], ["inst_a", None])

    def test_a_runtime_error_names_the_source_line(self):
        cases = [
            # Every instruction on the third line.
            ("plain", SOURCE, [[0, 20]], 3, 'abs("text")'),
            # A directive on the second line renumbers it 10: the error's line is 11.
            ("directive", "// first\n/#line scr_main 10\nabs(\"text\")", [[0, 30]], 11, 'abs("text")'),
        ]
        for label, source, lines, line, text in cases:
            with self.subTest(label), temp_dir() as d:
                path = debug_game(d, source, lines)
                chunks = {c["tag"]: c["length"] for c in dump_debug(os.path.join(d, "data.vvdebug"))["chunks"]}
                code, out, err = run_binary(runner_binary(), ["-game", path], cwd=d, extra_env=NO_LEAK_CHECK)
                self.assertEqual(code, 1, out + err)
                for tag in ["DBGI", "SCPT", "INST"]:
                    self.assertIn("Process Chunk: %s   %d\n" % (tag, chunks[tag]), out + err)
                self.assertIn("(line %d) - %s\n" % (line, text), err)

    def test_a_game_file_without_an_extension_has_no_debug_file(self):
        with temp_dir() as d:
            debug_game(d, SOURCE, [[0, 20]])
            path = os.path.join(d, "game")
            os.rename(os.path.join(d, "data.win"), path)
            os.rename(os.path.join(d, "data.vvdebug"), path + ".vvdebug")
            code, out, err = run_binary(runner_binary(), ["-game", path], cwd=d, extra_env=NO_LEAK_CHECK)
        self.assertEqual(code, 1, out + err)
        self.assertNotIn("Process Chunk: DBGI", out + err)
        self.assertIn("\nat main\n", err)

    def test_a_size_word_that_does_not_match_leaves_the_file_unused(self):
        with temp_dir() as d:
            path = debug_game(d, SOURCE, [[0, 20]], size_word=12345)
            code, out, err = run_binary(runner_binary(), ["-game", path], cwd=d, extra_env=NO_LEAK_CHECK)
        self.assertEqual(code, 1, out + err)
        self.assertIn("Debug file ignored: unexpected size", out + err)
        self.assertNotIn("Process Chunk: DBGI", out + err)
        self.assertNotIn("(line ", err)
        self.assertIn("\nat main\n", err)


if __name__ == "__main__":
    unittest.main()
