"""Writes that fail part-way leave the file they replace as it was. The save area is a full 64 KB
tmpfs mounted in a mount namespace of the run's own (the test is skipped where it cannot make one);
each writer of the table replaces an 8-byte file there with more than the disk holds. Every file
keeps its old bytes and no temporary is left beside it."""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, one_object_manifest, runner_binary, scaled, temp_dir  # noqa: E402
from test_transitions import count_up, when_equal  # noqa: E402

OLD = b"original"

# (file, the lines that replace it)
WRITERS = [
    ("save.dat", '  callp game_save "save.dat"\n'),
    ("buf.dat", '  callp buffer_save global.big "buf.dat"\n'),
    ("text.txt", '  callc file_text_open_write "text.txt"\n  pop.v.v global.f\n'
                 '  callc file_text_write_string global.f global.text\n  popz.v\n'
                 '  callp file_text_close global.f\n'),
    ("data.bin", '  callc file_bin_open "data.bin" 1\n  pop.v.v global.f\n'
                 '  callc file_bin_write_byte global.f 7\n  popz.v\n  callp file_bin_close global.f\n'),
    ("opts.ini", '  callc ini_open "opts.ini"\n  popz.v\n'
                 '  callc ini_write_string "section" "key" global.text\n  popz.v\n  callp ini_close\n'),
    # An asynchronous save outside a group goes to the "default" folder.
    ("default/async.dat", '  callp buffer_save_async global.big "async.dat" 0 100000\n'),
    ("out.zip", '  callc zip_create\n  pop.v.v global.zip\n'
                '  callc zip_add_file global.zip "inside.txt" "buf.dat"\n  popz.v\n'
                '  callp zip_save global.zip "out.zip"\n'),
]

CREATE = """
.script writes_create
  callc buffer_create 100000 1 1
  pop.v.v global.big
  callc buffer_poke global.big 99999 1 1
  popz.v
  callc string_repeat "x" 100000
  pop.v.v global.text
  push.d 0
  pop.v.d global.steps
%s  exit.e
""" % "".join(lines for _, lines in WRITERS)

# The asynchronous writers finish on other threads: the game ends some steps later.
STEP = (".script writes_step\n" + count_up("steps") + when_equal("steps", 30, "more")
        + "  callc game_end\n  popz.v\nmore:\n  exit.e\n")

# Inside the namespace: the area mounted, the old files made, the rest of the disk filled, the
# game run, then what the area holds copied out.
SCRIPT = """
set -e
mount -t tmpfs -o size=64k tmpfs "$AREA"
for name in $NAMES; do mkdir -p "$AREA/$(dirname "$name")"; printf original > "$AREA/$name"; done
dd if=/dev/zero of="$AREA/filler" bs=4096 count=64 2>/dev/null || true
set +e
"$RUNNER" -game "$GAME" -noaudio
code=$?
cp -a "$AREA/." "$COPY/"
exit $code
"""


def namespace_command():
    """The command prefix that runs a shell in a mount namespace of its own where a tmpfs can be
    mounted, or None."""
    for prefix in (["unshare", "-m"], ["unshare", "-rm"]):
        try:
            probe = subprocess.run(prefix + ["sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"],
                                   capture_output=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if probe.returncode == 0:
            return prefix
    return None


class FullDiskTest(unittest.TestCase):
    def test_a_write_that_fails_part_way_keeps_the_old_file(self):
        prefix = namespace_command()
        if prefix is None or shutil.which("unshare") is None:
            self.skipTest("no mount namespace with a tmpfs can be made here")
        with temp_dir() as d:
            area = os.path.join(d, "data", "FullDisk")
            copy = os.path.join(d, "copy")
            os.makedirs(area)
            os.mkdir(copy)
            game = build_game(d, one_object_manifest(
                "FullDisk", [{"type": 0, "number": 0, "code": "writes_create"},
                             {"type": 3, "number": 0, "code": "writes_step"}], [CREATE, STEP]))
            env = dict(os.environ)
            env.update({"SDL_VIDEODRIVER": "offscreen", "SDL_AUDIODRIVER": "dummy",
                        "XDG_DATA_HOME": os.path.join(d, "data"), "AREA": area, "COPY": copy,
                        "GAME": game, "RUNNER": runner_binary(),
                        "NAMES": " ".join(name for name, _ in WRITERS)})
            proc = subprocess.run(prefix + ["sh", "-c", SCRIPT], env=env, cwd=d, capture_output=True,
                                  text=True, timeout=scaled(120), stdin=subprocess.DEVNULL)
            out = proc.stdout + proc.stderr
            self.assertEqual(proc.returncode, 0, out)
            for name, _ in WRITERS:
                with self.subTest(file=name):
                    with open(os.path.join(copy, name), "rb") as f:
                        self.assertEqual(f.read(), OLD, out)
            # Nothing but the old files and the filler: no temporary is left behind.
            files = sorted(os.path.relpath(os.path.join(folder, name), copy)
                           for folder, _, names in os.walk(copy) for name in names)
            self.assertEqual(files, sorted([name for name, _ in WRITERS] + ["filler"]), out)


if __name__ == "__main__":
    unittest.main()
