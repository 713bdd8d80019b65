"""Game files that are not regular files, given to the real runner with -game."""
import os
import struct
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, runner_binary, temp_dir  # noqa: E402


def run_with_stdin(args, data, cwd, timeout=60):
    """Runs the runner offscreen with the bytes on its standard input."""
    env = dict(os.environ)
    env.setdefault("SDL_VIDEODRIVER", "offscreen")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    proc = subprocess.run([runner_binary()] + list(args), cwd=cwd, env=env, input=data,
                          capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


class Fifo:
    """A FIFO whose bytes a thread writes. A read end held from the start keeps
    the bytes in it until the runner opens it, however late that is."""

    def __init__(self, path, data):
        os.mkfifo(path)
        self.path = path
        self.keep = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.fd = os.open(path, os.O_WRONLY)
        self.thread = threading.Thread(target=self._write, args=(data,))
        self.thread.start()

    def _write(self, data):
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(self.fd, view):]
        finally:
            os.close(self.fd)

    def close(self):
        self.thread.join()
        os.close(self.keep)


class GameDataStreamTest(unittest.TestCase):
    def game_bytes(self, d):
        game = build_game(d, {"header": {"project": "Streamed"},
                              "code": [{"asm": ".script main\n  exit.e\n"}],
                              "scripts": [{"name": "main", "code": "main"}]})
        with open(game, "rb") as f:
            return f.read()

    def test_a_game_on_standard_input_loads(self):
        with temp_dir() as d:
            data = self.game_bytes(d)
            code, out, err = run_with_stdin(["-game", "/dev/stdin", "-headless"], data, cwd=d)
            self.assertEqual(code, 0, out + err)
            self.assertIn("Loaded File /dev/stdin(%d)" % len(data), out)
            self.assertIn("Process Chunk: SCPT", out)
            self.assertIn("Game data loaded", out)

    def test_a_game_from_a_fifo_loads(self):
        with temp_dir() as d:
            data = self.game_bytes(d)
            path = os.path.join(d, "game.fifo")
            fifo = Fifo(path, data)
            try:
                code, out, err = run_runner(["-game", path, "-headless"], cwd=d)
            finally:
                fifo.close()
            self.assertEqual(code, 0, out + err)
            self.assertIn("Loaded File %s(%d)" % (path, len(data)), out)
            self.assertIn("Game data loaded", out)

    def test_streams_that_cannot_be_a_game_fail_without_waiting(self):
        with temp_dir() as d:
            data = self.game_bytes(d)
            lonely = os.path.join(d, "lonely.fifo")
            os.mkfifo(lonely)
            cases = [
                # A FIFO nobody writes to reads as empty.
                ("fifo without a writer", lonely, None,
                 "Error attempting to load wad file with unexpected size 0 szFORM 0"),
                # An endless stream is read only as far as its length field says.
                ("endless stream", "/dev/zero", None,
                 "Game file /dev/zero cannot be read: the stream holds more than the 8 bytes its "
                 "container length gives"),
                ("stream shorter than its length", "/dev/stdin", data[:len(data) - 5],
                 "Error attempting to load wad file with unexpected size %d szFORM %d"
                 % (len(data) - 5, len(data) - 8)),
                ("stream longer than its length", "/dev/stdin", data + b"\0" * 8,
                 "the stream holds more than the %d bytes its container length gives" % len(data)),
                ("folder", d, None, "Game file %s cannot be read: it is a folder" % d),
            ]
            for name, path, stdin, message in cases:
                with self.subTest(name):
                    if stdin is None:
                        code, out, err = run_runner(["-game", path, "-headless"], cwd=d, timeout=30)
                    else:
                        code, out, err = run_with_stdin(["-game", path, "-headless"], stdin, cwd=d,
                                                        timeout=30)
                    self.assertEqual(code, 1, out + err)
                    self.assertIn(message, out + err)
                    self.assertNotIn("Game data loaded", out)
            self.assertEqual(struct.unpack("<I", data[4:8])[0], len(data) - 8)


if __name__ == "__main__":
    unittest.main()
