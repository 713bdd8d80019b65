"""A same-process restart (-exit into a second game) leaves no state of the first game behind.

Both games load a hook library (options.ini PreGraphicsInitFile) into the runner before their
data is read: in the first game it changes globals, data structures, the generator, the time
zone, parser settings, the unhandled-exception handler, the extension packages, the event queue
and handlers, the last error, the debug overlay and console, a GIF recording, a buffer, the reference
counts, the interpreter's debugger state and breakpoints, the secure save's identifier file, the
legacy variable names and byte table, the rollback checks and the game speed, and the first
game's data and options.ini change options, languages and the variable slots; in the second
game it reports the state of every area. The report after the restart must be the report of a
fresh process that runs the second game alone.
"""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, debug_log_lines, scaled, temp_dir  # noqa: E402


def probe_lines(out):
    return [line for line in out.splitlines() if line.startswith("probe: ")]


def logged_state(log):
    """The options and languages lines the runner logged after each game loaded."""
    return [line for line in debug_log_lines(log) if line.startswith(("OPTN: ", "Languages: "))]


class RestartStateTest(unittest.TestCase):
    def make_game(self, folder, manifest, hook_argument, ini_extra=""):
        os.makedirs(folder)
        shutil.copy(os.environ["RESTART_PROBE_LIBRARY"], os.path.join(folder, "probe.so"))
        with open(os.path.join(folder, "options.ini"), "w") as f:
            f.write(ini_extra + "[Hooks]\nPreGraphicsInitFile=probe.so\nPreGraphicsInitArg=%s\n" % hook_argument)
        return build_game(folder, manifest, "game.win")

    def run_exports(self, args, cwd):
        """Runs the runner that exports its symbols (so the hook library can reach the runtime)."""
        env = dict(os.environ)
        env.setdefault("SDL_VIDEODRIVER", "offscreen")
        env.setdefault("SDL_AUDIODRIVER", "dummy")
        proc = subprocess.run([os.environ["RUNNER_EXPORTS_BIN"]] + list(args), cwd=cwd, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=scaled(60), text=True)
        return proc.returncode, proc.stdout, proc.stderr

    def test_the_second_game_sees_a_fresh_runtime(self):
        with temp_dir() as d:
            first = self.make_game(os.path.join(d, "first"), {
                "header": {"project": "First"},
                # Names only the first game gives variable slots (the code is loaded, not run).
                "code": [{"asm": ".script first_code\n  push.d 1\n  pop.v.v global.first_only_score\n"
                                 "  push.d 2\n  pop.v.v self.first_only_speed\n  exit.e\n"}],
                "options": {"flags": "0x8000", "window_colour": "0x123456",
                            "constants": {"@@VersionMajor": "3", "name": "value"}},
                "languages": {"entries": ["greeting"],
                              "languages": [{"name": "English", "region": "en", "strings": ["Hi"]},
                                            {"name": "Deutsch", "region": "de", "strings": ["Hallo"]}]},
            }, "change", "[DEFAULT]\nOrientLandscape=1\n")
            second = self.make_game(os.path.join(d, "second"), {"header": {"project": "Second"}}, "report")

            log = os.path.join(d, "restart.log")
            code, out, err = self.run_exports(["-game", first, "-exit", second, "-headless", "-debugoutput", log],
                                              cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertEqual(out.count("Entering main loop."), 2, out + err)
            self.assertNotIn("LeakSanitizer", err)
            lines = probe_lines(out)
            # The first game changed every area it reports on.
            self.assertEqual(lines[0], "probe: changed global=42 maps=2 seed=1234 timezone=1 packages=1")
            self.assertEqual(lines[1], "probe: changed events=1 error=probe error console=1 gif=0 buffers=2 breakpoints=1 "
                                       "identifier=probe file")
            self.assertEqual(lines[2], "probe: changed legacy variable=100000 legacy bytes=10000 rollback checks=1 "
                                       "speed=45")
            restart_log = logged_state(log)
            self.assertEqual(len(restart_log), 4, restart_log)
            self.assertIn("pauseinactive=1", restart_log[0])
            self.assertIn("window_colour=FF123456", restart_log[0])
            self.assertIn("Languages: count=2", restart_log[1])

            fresh_log = os.path.join(d, "fresh.log")
            code, fresh_out, fresh_err = self.run_exports(["-game", second, "-headless", "-debugoutput", fresh_log],
                                                          cwd=d)
            self.assertEqual(code, 0, fresh_out + fresh_err)
            fresh = probe_lines(fresh_out)
            self.assertEqual(lines[3:], fresh)
            self.assertEqual(restart_log[2:], logged_state(fresh_log))

            # What a fresh runtime holds, spelled out.
            for expected in ("probe: global object=none",
                             "probe: ds maps live=0 slots=0",
                             "probe: ds lists live=0 slots=0",
                             "probe: ds grids live=0 slots=0",
                             "probe: ds precision=1e-08",
                             "probe: timezone=0",
                             "probe: json strict=1 markers off=0",
                             "probe: unhandled handler kind=%d" % 5,
                             "probe: options cursor=1 altenter=1 pauseinactive=0 window=FF000000 constants=0 "
                             "reads=0 landscape=0 version=0 hooks=1",
                             "probe: languages count=0 entries=0 current=-1",
                             "probe: packages=0",
                             "probe: events pending=0 depth=0 current=-1,-1,-1",
                             "probe: error occurred=0 ending=0 last=''",
                             "probe: debug overlay=0 windows=0 refs=0 quiet=0 trace=0 break on error=0 console=0",
                             "probe: gif recorders=0",
                             "probe: buffers live=0 slots=0",
                             "probe: particle slots systems=0 types=0",
                             "probe: interpreter attached=0 stepping=-1 ignore unresolved=0 uncaught=-1 "
                             "breakpoints=0 suspended=0",
                             "probe: secure save identifier=default",
                             "probe: collector enabled=1",
                             "probe: variables layout new=1 globals=0 first game's name=-1 probe name=-1 "
                             "first slot='<unknown variable>' first legacy='<unknown variable>' legacy bytes=0",
                             "probe: rollback checks=0 read only=0 reason='No error' built-in argument=91",
                             "probe: game speed=0"):
                self.assertIn(expected, fresh)
            self.assertTrue(any(line.startswith("probe: random seed=0 ") for line in fresh), fresh)

    def test_the_second_game_starts_with_the_command_line_switches(self):
        """The first game turns the interpreter trace off and its options.ini turns the script trace on
        and picks a vertex-buffer method: the second game starts with the command line's switches."""
        with temp_dir() as d:
            first = self.make_game(os.path.join(d, "first"), {"header": {"project": "First"}}, "switches",
                                   "[DEFAULT]\nTrace=1\n[Windows]\nVertexBufferMethod=1\n")
            second = self.make_game(os.path.join(d, "second"), {"header": {"project": "Second"}}, "report")

            log = os.path.join(d, "restart.log")
            code, out, err = self.run_exports(
                ["-game", first, "-exit", second, "-headless", "-vmtrace", "-debugoutput", log], cwd=d)
            self.assertEqual(code, 0, out + err)
            lines = probe_lines(out)
            self.assertEqual(lines[0], "probe: changed vm trace=0")
            options = [line for line in debug_log_lines(log) if line.startswith("Options: ")]
            self.assertEqual(len(options), 2, options)
            self.assertIn(" trace=1 ", options[0])
            self.assertIn(" vbmethod=1 ", options[0])

            fresh_log = os.path.join(d, "fresh.log")
            code, fresh_out, fresh_err = self.run_exports(
                ["-game", second, "-headless", "-vmtrace", "-debugoutput", fresh_log], cwd=d)
            self.assertEqual(code, 0, fresh_out + fresh_err)
            fresh = probe_lines(fresh_out)
            self.assertEqual(lines[1:], fresh)
            self.assertIn("probe: debug overlay=0 windows=0 refs=0 quiet=0 trace=1 break on error=0 console=0", fresh)
            fresh_options = [line for line in debug_log_lines(fresh_log) if line.startswith("Options: ")]
            self.assertEqual(options[1:], fresh_options)
            self.assertIn(" trace=0 ", fresh_options[0])
            self.assertIn(" vbmethod=0 ", fresh_options[0])


if __name__ == "__main__":
    unittest.main()
