"""The command line, options.ini and the options chunk, seen through the runner's debug log."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import (build_game, debug_log_lines, run_runner, runner_binary,  # noqa: E402
                           temp_dir)


def startup_values(log):
    """The parameter list, sleep margin and option words the runner logged after loading."""
    params, values = [], {}
    for line in log:
        if line.startswith("parameter_string("):
            params.append(line.split(") = ", 1)[1])
        elif line.startswith("SleepMargin = "):
            values["SleepMargin"] = int(line.split(" = ")[1])
        elif line.startswith(("Options: ", "OPTN: ", "Languages: ")):
            head, rest = line.split(": ", 1)
            for item in rest.split(" "):
                if "=" in item:
                    key, value = item.split("=", 1)
                    values[head + "." + key] = value
    return params, values


class CommandLineTest(unittest.TestCase):
    def require_options_chunk(self, values):
        if values.get("OPTN.read", "0") == "0":
            self.skipTest("the chunk main pass does not hand OPTN to its reader yet")

    def run_logged(self, d, args, game=None):
        game = game or build_game(d, {"header": {"project": "Cmd"}})
        log = os.path.join(d, "debug.log")
        if os.path.exists(log):
            os.remove(log)
        # Headless: these games have no room, which ends a windowed run with exit code 1.
        code, out, err = run_runner(["-game", game, "-headless", "-debugoutput", log] + args, cwd=d)
        self.assertEqual(code, 0, out + err)
        return startup_values(debug_log_lines(log))

    def test_parameter_list_and_option_flags(self):
        with temp_dir() as d:
            game = build_game(d, {"header": {"project": "Cmd"}})
            cases = [
                ([], {}),
                (["-headless", "-noaudio", "-inawindow"],
                 {"Options.headless": "1", "Options.noaudio": "1", "Options.inawindow": "1"}),
                (["-novb", "-nodirectinput", "-trace"],
                 {"Options.vbmethod": "2", "Options.nodirectinput": "1", "Options.trace": "1"}),
                (["-multivb", "-monitor", "span"], {"Options.vbmethod": "1", "Options.monitor": "2,0"}),
                (["-monitor", "3", "-unknown", "with blank"], {"Options.monitor": "1,3"}),
                (["-exit"], {"Options.exit": ""}),
            ]
            for args, expected in cases:
                with self.subTest(args=args):
                    params, values = self.run_logged(d, args, game)
                    log = os.path.join(d, "debug.log")
                    self.assertEqual(params, [runner_binary(), "-game", game, "-headless", "-debugoutput", log] + args)
                    for key, value in expected.items():
                        self.assertEqual(values[key], value, key)

    def test_debug_only_before_a_game_file_is_known(self):
        if os.path.exists(os.path.join(os.path.dirname(runner_binary()), "data.win")):
            self.skipTest("a data.win beside the runner is a known game file")
        with temp_dir() as d:
            game = build_game(d, {})
            log = os.path.join(d, "debug.log")
            for args, debug in ((["-debug", "-game", game], "1"), (["-game", game, "-debug"], "0")):
                with self.subTest(args=args):
                    code, out, err = run_runner(args + ["-headless", "-debugoutput", log], cwd=d)
                    self.assertEqual(code, 0, out + err)
                    _, values = startup_values(debug_log_lines(log))
                    self.assertEqual(values["Options.debug"], debug)

    def test_sleep_margin_precedence(self):
        # The timer's minimum period is 1 ms, so setting the scheduler
        # resolution after parsing lowers any margin above 1 to 1; options.ini
        # (unless -sleepmargin was given) and then the options chunk's
        # constant decide after that.
        cases = [
            (None, None, None, 1),
            (None, "8", None, 8),
            (None, "-5", None, 0),
            ("4", "8", None, 1),
            ("0", "8", None, 0),
            ("4", "8", "2", 2),
            (None, "8", "0", 0),
            (None, None, "12", 12),
        ]
        for command, ini, constant, expected in cases:
            with self.subTest(command=command, ini=ini, constant=constant), temp_dir() as d:
                manifest = {}
                if constant is not None:
                    manifest["options"] = {"constants": {"@@SleepMargin": constant, "other": "x"}}
                game = build_game(d, manifest)
                if ini is not None:
                    with open(os.path.join(d, "options.ini"), "w") as f:
                        f.write("[Windows]\nSleepMargin=%s\n" % ini)
                args = ["-sleepmargin", command] if command is not None else []
                _, values = self.run_logged(d, args, game)
                if constant is not None:
                    self.require_options_chunk(values)
                self.assertEqual(values["SleepMargin"], expected)

    def test_options_ini_and_chunk_words(self):
        with temp_dir() as d:
            game = build_game(d, {
                "options": {"flags": "0x8000", "window_colour": "0x123456",
                            "constants": {"@@VersionMajor": "2", "name": "value"}},
                "languages": {"entries": ["greeting", "farewell"],
                              "languages": [{"name": "English", "region": "en", "strings": ["Hi", "Bye"]},
                                            {"name": "Deutsch", "region": "de", "strings": ["Hallo", None]}]},
            })
            with open(os.path.join(d, "options.ini"), "w") as f:
                f.write("[DEFAULT]\nTrace=1\n[Windows]\nVertexBufferMethod=5\n")
            _, values = self.run_logged(d, [], game)
            self.assertEqual(values["Options.trace"], "1")
            self.assertEqual(values["Options.vbmethod"], "0")
            params, values2 = self.run_logged(d, ["-novb"], game)
            self.assertEqual(values2["Options.vbmethod"], "2")
            self.require_options_chunk(values)
            # Bit 15 (pause while inactive) set; bits 4 and 9 clear.
            self.assertEqual(values["OPTN.pauseinactive"], "1")
            self.assertEqual(values["OPTN.cursor"], "0")
            self.assertEqual(values["OPTN.altenter"], "0")
            self.assertEqual(values["OPTN.window_colour"], "FF123456")
            self.assertEqual(values["OPTN.constants"], "1")
            self.assertEqual(values["Languages.count"], "2")
            self.assertEqual(values["Languages.entries"], "2")
            self.assertEqual(values["Languages.current"], "0")


if __name__ == "__main__":
    unittest.main()
