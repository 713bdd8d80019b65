"""The real runner under an address-space cap: game code that runs out of memory ends the run with
the out-of-memory message and exit code 1, never a signal.

Run with a runner built without sanitizers (their shadow memory cannot live under a cap):
RUNNER_BIN and DATAWIN_BIN name it and its builder; ./scripts/test.sh does this with build-plain.
"""
import os
import resource
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from runnerharness import build_game, temp_dir  # noqa: E402

CAP_BYTES = 384 * 1024 * 1024

GROWING_ARRAY = """
.script main locals=2
  pushi.e 0
  pop.v.i local.i
grow:
  pushl.v local.i
  pushl.v local.i
  conv.v.i
  pop.v.v local.a[]
  pushl.v local.i
  pushi.e 1
  add.i.v
  pop.v.v local.i
  b grow
"""

DOUBLING_STRING = """
.script main locals=1
  push.s "0123456789abcdef"
  conv.s.v
  pop.v.v local.s
grow:
  pushl.v local.s
  pushl.v local.s
  add.v.v
  pop.v.v local.s
  b grow
"""

LIST_ADD = """
.script main locals=1
  call.i ds_list_create 0
  pop.v.v local.l
grow:
  push.s "an item that takes some room in the list"
  conv.s.v
  pushl.v local.l
  call.i ds_list_add 2
  popz.v
  b grow
"""


def capped():
    resource.setrlimit(resource.RLIMIT_AS, (CAP_BYTES, CAP_BYTES))


class RunnerOutOfMemoryTest(unittest.TestCase):
    def test_game_code_that_runs_out_of_memory_ends_with_the_message_and_exit_1(self):
        for name, code in (("growing array", GROWING_ARRAY), ("doubling string", DOUBLING_STRING),
                           ("ds_list_add loop", LIST_ADD)):
            with self.subTest(program=name), temp_dir() as d:
                game = build_game(d, {"header": {"project": "Capped"}, "code": [{"asm": code}],
                                      "scripts": [{"name": "main", "code": "main"}], "globals": ["main"]})
                # A headless run starts graphics too. Each of the software
                # rasteriser's threads reserves address space of its own, which
                # the cap leaves no room for; without them the device fits.
                env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", LP_NUM_THREADS="0")
                proc = subprocess.run([os.environ["RUNNER_BIN"], "-game", game, "-headless"], cwd=d, env=env,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120,
                                      preexec_fn=capped)
                self.assertEqual(proc.returncode, 1, proc.stdout[-2000:] + proc.stderr[-2000:])
                self.assertIn("Memory allocation failed: Attempting to allocate", proc.stdout + proc.stderr)


if __name__ == "__main__":
    unittest.main()
