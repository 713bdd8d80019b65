"""The examples of tools/datawin/README.md: its manifest of every key builds, and its first game,
as the walkthrough gives it, builds and runs on the runner executable. The first game's manifest,
event code and commands are taken from the README's blocks, the picture is a PNG the test writes.
Its commands, run as they stand with the real builder and runner (plus the input played back from a
recording: Right held, then Escape), run the game file's own code, which the runner says once, and
end with the exit code of game_end. A probe object the test adds performs the walkthrough's Right
key event in the first step, saves the window in the second frame's Draw GUI End and then performs
its Escape key press event, which ends the game. The saved picture shows the room's colour, the
sprite moved right and the yellow bar its Draw event draws under it."""
import glob
import json
import os
import re
import shlex
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import datawin_binary, game_runner_binary, run_binary, temp_dir  # noqa: E402
from test_room_picture import write_png  # noqa: E402
from test_surfaces import read_png  # noqa: E402
from test_transitions import count_up, when_equal  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
README = os.path.join(ROOT, "tools", "datawin", "README.md")
SPRITE = (200, 60, 30, 255)
ROOM_COLOUR = (0x10, 0x20, 0x40)  # 0x402010 in 0xBBGGRR
YELLOW = (255, 255, 0)
TOLERANCE = 2
VK_ESCAPE, VK_RIGHT = 27, 39
# What the runner says when the game file's code is not its own module's.
OWN_CODE = "running the game file's own code"

PROBE = (".script probe_step\n" + count_up("frames") + when_equal("frames", 1, "later")
         # with (obj_player) event_perform(ev_keyboard, vk_right)
         + "  pushi.e 0\n  pushenv done\nbody:\n  callc event_perform 5 39\n  popz.v\ndone:\n  popenv body\n"
         + "later:\n  exit.e\n"
         + ".script probe_gui_end\n" + when_equal("frames", 2, "wait")
         + '  callc screen_save "first.png"\n  popz.v\n'
         # with (obj_player) event_perform(ev_keypress, vk_escape)
         + "  pushi.e 0\n  pushenv out\ninside:\n  callc event_perform 9 27\n  popz.v\nout:\n  popenv inside\n"
         + "wait:\n  exit.e\n"
         + ".script probe_init\n  push.d 0\n  conv.d.v\n  pop.v.v global.frames\n  exit.e\n")


def readme_blocks():
    """The README's fenced blocks that name a file of the walkthrough: {name: text}."""
    with open(README) as f:
        text = f.read()
    return dict((name, body) for name, body in
                re.findall(r"^```[a-z]+ first/(\S+)\n(.*?)^```$", text, re.S | re.M))


def readme_commands():
    """The walkthrough's commands that build and run the first game, split into words."""
    with open(README) as f:
        text = f.read()
    block = re.search(r"^Build and run it.*?^```sh\n(.*?)^```$", text, re.S | re.M).group(1)
    return [shlex.split(line) for line in block.splitlines() if line.strip()]


def input_frame(held=(), pressed=()):
    """One frame of an input recording (-playback): the keys held and those pressed this frame,
    no text, no mouse."""
    def ints(*values):
        return struct.pack("<%di" % len(values), *values)

    def flags(count, on):
        return bytes(1 if n in on else 0 for n in range(count))
    current = held[-1] if held else 0
    return (ints(0) + ints(*[0] * 1025) + ints(current, current)
            + flags(256, held) + flags(256, ()) + flags(256, pressed)
            + ints(*[0] * 10) + ints(*[0] * 10) + bytes(3 * 50) + bytes(2 * 10) + ints(0, 0, 0, 0))


def write_first_game(folder, blocks):
    """The walkthrough's folder first/: its code and manifest from the README, a 16 x 16 picture."""
    first = os.path.join(folder, "first")
    os.mkdir(first)
    for name, text in blocks.items():
        with open(os.path.join(first, name), "w") as f:
            f.write(text)
    write_png(os.path.join(first, "player.png"), 16, 16, [[SPRITE] * 16 for _ in range(16)])
    return first


class FirstGameTest(unittest.TestCase):
    def test_the_walkthrough_commands_run_its_game_on_the_runner(self):
        blocks = readme_blocks()
        self.assertEqual(sorted(blocks), ["manifest.json", "player.qxa"])
        commands = readme_commands()
        self.assertEqual([words[0] for words in commands], ["build/tools/datawin/datawin", "build/src/runner"])
        binaries = {"build/tools/datawin/datawin": datawin_binary(), "build/src/runner": game_runner_binary()}
        with temp_dir() as d:
            write_first_game(d, blocks)
            # Two frames with nothing pressed, three with Right held, then Escape.
            recording = os.path.join(d, "input.rec")
            with open(recording, "wb") as f:
                f.write(input_frame() * 2 + input_frame(held=(VK_RIGHT,), pressed=(VK_RIGHT,))
                        + input_frame(held=(VK_RIGHT,)) * 2 + input_frame()
                        + input_frame(held=(VK_ESCAPE,), pressed=(VK_ESCAPE,)) + input_frame() * 60)
            build, run = ([binaries[words[0]]] + words[1:] for words in commands)
            subprocess.run(build, cwd=d, check=True, capture_output=True, text=True)
            code, out, err = run_binary(run[0], run[1:] + ["-noaudio", "-playback", recording], cwd=d,
                                        extra_env={"XDG_DATA_HOME": os.path.join(d, "data")})
        self.assertEqual(code, 0, out + err)
        self.assertEqual(out.count(OWN_CODE), 1, out)
        self.assertIn("###game_end###0", out)
        self.assertNotIn("ERROR", out + err)

    def test_the_walkthrough_game_draws_what_its_code_says(self):
        blocks = readme_blocks()
        with temp_dir() as d:
            first = write_first_game(d, blocks)
            manifest = json.loads(blocks["manifest.json"])
            manifest["code"].append({"asm": PROBE})
            manifest["globals"] = ["probe_init"]
            manifest["scripts"] = [{"name": "probe_init", "code": "probe_init"}]
            manifest["objects"].append({"name": "obj_probe", "events": [
                {"type": 3, "number": 0, "code": "probe_step"}, {"type": 8, "number": 75, "code": "probe_gui_end"}]})
            room = manifest["rooms"][0]
            room["instances"].append({"object": 1, "id": 100002})
            room["layers"][0]["instances"].append(100002)
            path = os.path.join(first, "probed.json")
            with open(path, "w") as f:
                json.dump(manifest, f)
            game = os.path.join(first, "probed.win")
            subprocess.run([datawin_binary(), "build", path, "-o", game], check=True, capture_output=True,
                           text=True)
            code, out, err = run_binary(game_runner_binary(), ["-game", game, "-noaudio"], cwd=d,
                                        extra_env={"XDG_DATA_HOME": os.path.join(d, "data")})
            self.assertEqual(code, 0, out + err)
            self.assertIn(OWN_CODE, out)
            self.assertIn("###game_end###0", out)
            saved = glob.glob(os.path.join(d, "data", "**", "first.png"), recursive=True)
            self.assertEqual(len(saved), 1, out + err)
            width, height, rows = read_png(saved[0])
        self.assertEqual((width, height), (320, 240))
        # The player started at (160, 120) with its origin in the middle of its 16 x 16 sprite, and
        # moved 2 pixels right: the sprite covers x 154 to 169, y 112 to 127; the bar is two rows
        # below it.
        cases = [
            ("room", (20, 20), ROOM_COLOUR),
            ("sprite", (162, 120), SPRITE[:3]),
            ("left of the moved sprite", (153, 120), ROOM_COLOUR),
            ("the moved sprite's right column", (169, 120), SPRITE[:3]),
            ("bar", (162, 130), YELLOW),
        ]
        for what, (x, y), colour in cases:
            with self.subTest(what):
                pixel = rows[y][x][:3]
                self.assertTrue(all(abs(a - b) <= TOLERANCE for a, b in zip(pixel, colour)), (pixel, colour))


    def test_the_manifest_example_builds(self):
        # The README's example of every key, with the two files it names.
        with open(README) as f:
            text = f.read()
        example = re.search(r"^```json\n(.*?)^```$", text[text.index("\n## Manifest\n"):], re.S | re.M).group(1)
        with temp_dir() as d:
            with open(os.path.join(d, "main.qxa"), "w") as f:
                f.write(".script main\n  exit.e\n")
            write_png(os.path.join(d, "page0.png"), 64, 32, [[SPRITE] * 64 for _ in range(32)])
            with open(os.path.join(d, "manifest.json"), "w") as f:
                f.write(example)
            proc = subprocess.run([datawin_binary(), "build", os.path.join(d, "manifest.json"), "-o",
                                   os.path.join(d, "data.win")], capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)


if __name__ == "__main__":
    unittest.main()
