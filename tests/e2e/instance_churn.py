"""The instance churn room: a builder-made game whose controller, every frame, creates a batch of
instances of one object and destroys every instance of the other, so that the collector frees the
instances destroyed one frame while the next frame creates more, for a bounded number of frames;
then it ends the game itself. Each frame checks that every id it is handed is new (above every id
handed out before), names a live instance, and that the object counts are what was created.

Used by the end-to-end suite (a small batch) and, as a command, by the thread-sanitizer run
(scripts/tsan.sh, a batch of 50,000: 100,000 instances in the room at the end of each step):

    python3 tests/e2e/instance_churn.py RUNNER DATAWIN [BATCH [FRAMES]]

The command exits with 0 when the run ended as it should and the runner's error output holds no
sanitizer report, else with 1 after printing what went wrong."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from runnerharness import build_game, run_binary  # noqa: E402

STEP = 3
CONTROL, BIT_A, BIT_B = 0, 1, 2
# The line the controller prints when the last frame is done.
DONE = "churn done"


def controller_step(batch, frames):
    """The controller's Step: global.frame + 1; the new object is A on odd frames, B on even ones;
    the batch is created, each id checked against global.last (the greatest id so far) and
    instance_exists; every instance of the other object is destroyed; the counts are checked; after
    the last frame the last id is checked to be live, DONE printed and the game ended."""
    return """.script churn_step locals=2
  push.v global.frame
  push.d 1
  add.d.v
  pop.v.v global.frame
  push.i {a}
  conv.i.v
  pop.v.v global.made
  push.i {b}
  conv.i.v
  pop.v.v global.gone
  push.v global.frame
  push.d 2
  mod.d.v
  push.d 0
  set.d.v eq
  bf odd
  push.i {b}
  conv.i.v
  pop.v.v global.made
  push.i {a}
  conv.i.v
  pop.v.v global.gone
odd:
  push.d 0
  pop.v.d local.i
loop:
  pushl.v local.i
  push.d {batch}
  set.d.v lt
  bf created
  callc instance_create_depth 0 0 0 global.made
  call.i real 1
  pop.v.v local.id
  pushl.v local.id
  push.v global.last
  set.v.v gt
  bt fresh
  callc show_debug_message "id handed out again"
  popz.v
fresh:
  pushl.v local.id
  pop.v.v global.last
  pushl.v local.i
  push.d 1
  add.d.v
  pop.v.v local.i
  b loop
created:
  callc instance_exists global.last
  push.d 1
  set.d.v eq
  bt alive
  callc show_debug_message "new id names no instance"
  popz.v
alive:
  callc instance_destroy global.gone
  popz.v
  callc instance_number global.made
  push.d {batch}
  set.d.v eq
  bt counted
  callc show_debug_message "wrong count"
  popz.v
counted:
  push.v global.frame
  push.d {frames}
  set.d.v lt
  bt more
  callc show_debug_message "{done}"
  popz.v
  callc game_end
  popz.v
more:
  exit.e
""".format(a=BIT_A, b=BIT_B, batch=batch, frames=frames, done=DONE)


def churn_manifest(batch, frames):
    code = [{"asm": controller_step(batch, frames)},
            {"asm": ".script churn_init\n  push.d 0\n  pop.v.d global.frame\n  push.d 0\n"
                    "  pop.v.d global.last\n  exit.e\n"}]
    objects = [{"name": "obj_control", "persistent": False,
                "events": [{"type": STEP, "number": 0, "code": "churn_step"}]},
               {"name": "obj_bit_a", "persistent": False, "events": []},
               {"name": "obj_bit_b", "persistent": False, "events": []}]
    room = {"name": "rm_churn", "persistent": False, "speed": 1000,
            "instances": [{"object": CONTROL, "id": 100001, "x": 0, "y": 0}],
            "layers": [{"name": "Instances", "id": 1, "type": 2, "depth": 0, "instances": [100001]}]}
    return {"version": 15,
            "header": {"project": "InstanceChurn", "room_order": [0], "game_speed": 1000,
                       "last_instance_id": 100001},
            "code": code, "objects": objects, "rooms": [room],
            "scripts": [{"name": "churn_init", "code": "churn_init"}], "globals": ["churn_init"]}


def build_churn_game(folder, batch, frames):
    return build_game(folder, churn_manifest(batch, frames))


def run_churn(runner, folder, batch, frames, timeout=600, extra_env=None):
    """Builds the game into folder and runs it; returns (exit code, stdout, stderr)."""
    game = build_churn_game(folder, batch, frames)
    return run_binary(runner, ["-game", game, "-noaudio"], cwd=folder, timeout=timeout, extra_env=extra_env)


def faults(code, out, err):
    """What is wrong with a churn run: an empty list for a clean one."""
    found = []
    if code != 0:
        found.append("exit code %d" % code)
    if DONE not in out.splitlines():
        found.append("the last frame was not reached")
    for line in ("id handed out again", "new id names no instance", "wrong count"):
        if line in out.splitlines():
            found.append(line)
    for report in ("ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"):
        if report in err:
            found.append("a sanitizer report (%s)" % report)
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    runner, datawin = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    batch = int(argv[3]) if len(argv) > 3 else 50000
    frames = int(argv[4]) if len(argv) > 4 else 12
    os.environ["DATAWIN_BIN"] = datawin
    with tempfile.TemporaryDirectory(prefix="runner-churn-") as folder:
        try:
            code, out, err = run_churn(runner, folder, batch, frames)
        except subprocess.TimeoutExpired:
            print("the churn run did not end")
            return 1
    found = faults(code, out, err)
    if found:
        sys.stdout.write(out[-4000:])
        sys.stdout.write(err[-60000:])
        print("instance churn (%d a frame, %d frames): %s" % (batch, frames, "; ".join(found)))
        return 1
    print("instance churn (%d a frame, %d frames): clean" % (batch, frames))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
