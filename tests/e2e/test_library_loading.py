"""Which shared libraries a program maps. SDL2 is bound at its first use, so a
program that opens no window (a bare `qxasm run`) never maps it, whatever
built-ins it calls that only ask about windows, displays, input or audio; the
runner opening its window offscreen does map it. The dynamic loader's own
trace (LD_DEBUG=files) names every library it maps, by dlopen too."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, one_object_manifest, run_binary, runner_binary, temp_dir  # noqa: E402

SDL = "libSDL2-2.0.so.0"

# Built-ins of the areas that reach SDL once a window, an audio device or a
# gamepad is open; with none open they answer without it.
PROGRAM = """.script main
  callx string_upper "start"
  callx ds_list_create
  callx keyboard_check 65
  callx mouse_check_button 1
  callx window_get_width
  callx window_get_caption
  callx display_get_width
  callx display_get_dpi_x
  callx clipboard_has_text
  callx gamepad_is_connected 0
  callx gamepad_get_device_count
  callc show_debug_message "ran to the end"
  popz.v
"""

# The runner's game: one instance whose create event says so and ends the game.
CREATE = """.script created
  callc show_debug_message "ran to the end"
  popz.v
  callc game_end
  popz.v
  exit.e
"""


def mapped(err, library):
    """Whether the loader's trace in err maps library (a dlopen that only asks
    whether it is mapped already names it too, without the link map)."""
    return any("file=" + library in line and "generating link map" in line for line in err.splitlines())


class SdlLoadingTest(unittest.TestCase):
    def test_sdl_is_mapped_only_by_a_program_that_opens_a_window(self):
        game = one_object_manifest("Libraries", [{"type": 0, "number": 0, "code": "created"}], [CREATE])
        cases = [
            # (what, the binary, its arguments (%d: the folder), whether SDL is mapped)
            ("qxasm run", os.environ["QXASM_BIN"], ["run", "%d/program.qxa"], False),
            ("the runner with a window", runner_binary(), ["-game", "%d/data.win", "-noaudio"], True),
        ]
        for what, binary, args, expected in cases:
            with self.subTest(what), temp_dir() as d:
                with open(os.path.join(d, "program.qxa"), "w") as f:
                    f.write(PROGRAM)
                build_game(d, game)
                code, out, err = run_binary(binary, [a.replace("%d", d) for a in args], cwd=d,
                                            extra_env={"LD_DEBUG": "files"})
                self.assertEqual(code, 0, out[-2000:] + err[-4000:])
                self.assertIn("ran to the end", out, err[-4000:])
                self.assertTrue(any("file=" in l for l in err.splitlines()), "no loader trace")
                self.assertEqual(mapped(err, SDL), expected, err[-4000:])


if __name__ == "__main__":
    unittest.main()
