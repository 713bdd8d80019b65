"""Start-up of the runner without a usable game file."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_binary, run_runner, runner_binary, temp_dir  # noqa: E402


class MissingGameTest(unittest.TestCase):
    def test_missing_game_file_named_on_command_line(self):
        with temp_dir() as d:
            missing = os.path.join(d, "nothing-here.win")
            code, out, err = run_runner(["-game", missing], cwd=d)
            self.assertEqual(code, 1)
            self.assertIn("Unable to find game!!: " + missing, out + err)

    def test_default_game_file_is_beside_the_executable(self):
        with temp_dir() as d:
            code, out, err = run_runner([], cwd=d)
            self.assertEqual(code, 1)
            expected = os.path.join(os.path.dirname(os.path.realpath(
                os.environ["RUNNER_BIN"])), "data.win")
            self.assertIn("Unable to find game!!: " + expected, out + err)


class FatalStartupMessageTest(unittest.TestCase):
    def test_fatal_messages_go_to_standard_error_and_name_the_file(self):
        room = {"header": {"room_order": [0]}, "rooms": [{"name": "rm_start"}]}
        cases = [
            # (what, how the game file is made, runner arguments, extra environment,
            #  texts standard error holds, with %s for the game file and %d for its folder)
            ("no game file", None, ["-headless"], {},
             ["FAILED to load File %s\n", "Unable to find game!!: %s\n"]),
            ("a folder for a game file", "folder", ["-headless"], {},
             ["Game file %s cannot be read: ", "Unable to find game!!: %s\n"]),
            ("an unknown chunk", {"extra_chunks": [{"tag": "ZZZZ", "hex": "01020304"}]}, ["-headless"], {},
             ["unknown Chunk ZZZZ:", "Failed to load the game: %s\n"]),
            ("a cut file", "cut", ["-headless"], {},
             ["Error attempting to load wad file with unexpected size", "Failed to load the game: %s\n"]),
            ("no video driver", room, [], {"SDL_VIDEODRIVER": "nosuchdriver"},
             ["Failed to create mainwindow: nosuchdriver"]),
            ("graphics cannot start", room, [], {"MESA_GL_VERSION_OVERRIDE": "2.1"},
             ["Failed to initialise graphics: no OpenGL 3.3 core context: "]),
            # The loader finds a file that is no library first (%d: the folder of the game file).
            ("SDL cannot be loaded", room, [], {"LD_LIBRARY_PATH": "%d/broken"},
             ["Failed to create mainwindow: could not load libSDL2-2.0.so.0: %d/broken/libSDL2-2.0.so.0: "]),
        ]
        for what, game, args, env, texts in cases:
            with self.subTest(what), temp_dir() as d:
                path = os.path.join(d, "game.win")
                if game == "folder":
                    os.mkdir(path)
                elif game == "cut":
                    built = build_game(d, room)
                    with open(built, "rb") as f:
                        data = f.read()
                    with open(path, "wb") as f:
                        f.write(data[:len(data) // 2])
                elif game is not None:
                    path = build_game(d, game)
                os.makedirs(os.path.join(d, "broken"))
                open(os.path.join(d, "broken", "libSDL2-2.0.so.0"), "wb").close()
                env = {name: value.replace("%d", d) for name, value in env.items()}
                code, out, err = run_binary(runner_binary(), ["-game", path] + args, cwd=d, extra_env=env)
                self.assertEqual(code, 1, out + err)
                for text in texts:
                    text = text.replace("%s", path).replace("%d", d)
                    self.assertIn(text, err)
                    # The console has the line too.
                    self.assertIn(text.rstrip("\n"), out)


if __name__ == "__main__":
    unittest.main()
