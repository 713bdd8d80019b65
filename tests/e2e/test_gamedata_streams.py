"""Game files that are not regular files, given to the real runner with -game: refused at once,
with a message and exit code 1."""
import os
import struct
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_runner, runner_binary, scaled, temp_dir  # noqa: E402


def run_with_stdin(args, data, cwd, timeout=60):
    """Runs the runner offscreen with the bytes on its standard input."""
    env = dict(os.environ)
    env.setdefault("SDL_VIDEODRIVER", "offscreen")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    proc = subprocess.run([runner_binary()] + list(args), cwd=cwd, env=env, input=data,
                          capture_output=True, timeout=scaled(timeout))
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

    def test_standard_input_redirected_from_a_game_file_loads(self):
        with temp_dir() as d:
            data = self.game_bytes(d)
            with open(os.path.join(d, "data.win"), "rb") as f:
                env = dict(os.environ)
                env.setdefault("SDL_VIDEODRIVER", "offscreen")
                env.setdefault("SDL_AUDIODRIVER", "dummy")
                proc = subprocess.run([runner_binary(), "-game", "/dev/stdin", "-headless"], cwd=d,
                                      env=env, stdin=f, capture_output=True, text=True, timeout=scaled(60))
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            self.assertIn("Loaded File /dev/stdin(%d)" % len(data), proc.stdout)
            self.assertIn("Entering main loop.", proc.stdout)

    # Only a regular file is a game file: anything else is refused at once,
    # without waiting for a writer and without reading it, fed or not.
    def test_streams_folders_and_devices_are_refused_without_waiting(self):
        with temp_dir() as d:
            data = self.game_bytes(d)
            lonely = os.path.join(d, "lonely.fifo")
            os.mkfifo(lonely)
            fed = os.path.join(d, "fed.fifo")
            special = "cannot be read: it is not a regular file"
            cases = [
                ("fifo without a writer", lonely, None, None, special),
                ("fifo with a writer", fed, None, data, special),
                ("standard input from a pipe", "/dev/stdin", data, None, special),
                ("endless device", "/dev/zero", None, None, special),
                ("folder", d, None, None, "cannot be read: it is a folder"),
            ]
            for name, path, stdin, fifo_data, message in cases:
                with self.subTest(name):
                    fifo = Fifo(path, fifo_data) if fifo_data is not None else None
                    try:
                        if stdin is None:
                            code, out, err = run_runner(["-game", path, "-headless"], cwd=d,
                                                        timeout=30)
                        else:
                            code, out, err = run_with_stdin(["-game", path, "-headless"], stdin,
                                                            cwd=d, timeout=30)
                    finally:
                        if fifo is not None:
                            fifo.close()
                    self.assertEqual(code, 1, out + err)
                    self.assertIn("Game file %s %s\n" % (path, message), out + err)
                    self.assertIn("Unable to find game!!: " + path, out + err)
                    self.assertNotIn("Entering main loop.", out)
            self.assertEqual(struct.unpack("<I", data[4:8])[0], len(data) - 8)


if __name__ == "__main__":
    unittest.main()
