"""Key presses on a real X display reach keyboard_check: the real runner opens its window on an
Xvfb display (xvfb-run), xdotool types the A key into that window through the X server, and the
game's step sees the key held, prints it and ends. Skipped only when xvfb-run or xdotool is not
installed."""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import runner_binary, scaled, temp_dir  # noqa: E402
from test_transitions import Game, count_up, say, when_equal  # noqa: E402

STEP = 3


def game(folder):
    g = Game("Keys")
    step = (count_up("frames")
            + "  callc keyboard_check 65\n  pop.v.v global.k\n"
            + when_equal("k", 1, "not_yet") + say("key A held") + "  callc game_end\n  popz.v\nnot_yet:\n"
            + when_equal("frames", 1200, "go_on") + say("gave up") + "  callc game_end\n  popz.v\ngo_on:\n")
    obj = g.add_object("obj_keys", {(STEP, 0): step})
    g.add_room("rm", [(obj, None)], creation="  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n")
    return g.build(folder)


def drive(runner, game_file, folder):
    """Inside xvfb-run: runs the runner on the display and types A into its window until it ends."""
    env = dict(os.environ, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
    # The X11 video driver opens the session bus through libdbus, which keeps a block the
    # sanitizer's leak check reports at exit; only that library's blocks are let pass.
    suppressions = os.path.join(folder, "lsan.supp")
    with open(suppressions, "w") as f:
        f.write("leak:libdbus-1.so\n")
    env["LSAN_OPTIONS"] = "suppressions=" + suppressions
    proc = subprocess.Popen([runner, "-game", game_file], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + 40
    window = None
    while proc.poll() is None and time.monotonic() < deadline:
        if window is None:
            found = subprocess.run(["xdotool", "search", "--pid", str(proc.pid)], capture_output=True, text=True)
            ids = found.stdout.split()
            window = ids[-1] if ids else None
        if window is not None:
            subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True, timeout=5)
            subprocess.run(["xdotool", "keydown", "a"], capture_output=True, timeout=5)
            time.sleep(0.2)
            subprocess.run(["xdotool", "keyup", "a"], capture_output=True, timeout=5)
        time.sleep(0.2)
    if proc.poll() is None:
        proc.kill()
    out, _ = proc.communicate()
    sys.stdout.write(out)
    return proc.returncode


class KeysOnADisplayTest(unittest.TestCase):
    def test_xdotool_key_presses_reach_keyboard_check(self):
        if shutil.which("xvfb-run") is None or shutil.which("xdotool") is None:
            self.skipTest("xvfb-run and xdotool are needed")
        with temp_dir() as d:
            path = game(d)
            proc = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", sys.executable,
                                   os.path.abspath(__file__), "--drive", runner_binary(), path, d],
                                  capture_output=True, text=True, timeout=scaled(120))
        out = proc.stdout + proc.stderr
        self.assertIn("key A held", out)
        self.assertNotIn("gave up", out)
        self.assertEqual(proc.returncode, 0, out)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--drive":
        sys.exit(drive(*sys.argv[2:]))
    unittest.main()
