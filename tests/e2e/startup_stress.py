"""The start-up stress run: the shipped game (its game file built from the content folder of
game/tools/content.py) started many times side by side offscreen, each run playing a few seconds
through the window resize and swap-chain resize of its first frames and ending itself, with the
machine loaded by the runs themselves. A fault that shows once in many starts (memory corrupted by
two threads at start-up) shows here as a run that does not end with exit code 0, a sanitizer report
or the C library's heap check.

Used as a command by scripts/stress.sh (on the sanitizer and thread-sanitizer builds); it is not
part of the test suite:

    python3 tests/e2e/startup_stress.py PROBE_RUNNER DATAWIN SOUNDGEN [RUNS [PARALLEL [FRAMES]]]

PROBE_RUNNER is game_probe_runner (the game's runner, ended after FRAMES frames). The command exits
with 0 when every run ended as it should, else with 1 after printing what went wrong in each run
that did not."""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

# What the C library prints when its heap checks find a corrupted heap.
HEAP_FAULTS = ("malloc(): ", "free(): ", "double free", "corrupted", "realloc(): ")


def build_content_game(folder, datawin, soundgen):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
    subprocess.run([sys.executable, os.path.join(root, "game", "tools", "content.py"), folder, soundgen],
                   check=True, capture_output=True)
    game = os.path.join(folder, "data.win")
    subprocess.run([datawin, "build", os.path.join(folder, "manifest.json"), "-o", game], check=True,
                   capture_output=True)
    return game


def one_run(runner, content, frames, index):
    """Runs the game once in a copy of the content folder; None when the run was clean, else what
    went wrong."""
    with tempfile.TemporaryDirectory(prefix="startup-stress-") as folder:
        shutil.copytree(content, folder, dirs_exist_ok=True)
        env = dict(os.environ)
        env.setdefault("SDL_VIDEODRIVER", "offscreen")
        env.setdefault("SDL_AUDIODRIVER", "dummy")
        # Each run starts with an empty cache folder, as the first run on a machine does: the GL
        # library compiles every shader again, so the first frames are slow and the other threads
        # run ahead of the main thread.
        env.update({"XDG_DATA_HOME": os.path.join(folder, "xdg"), "XDG_CACHE_HOME": os.path.join(folder, "cache"),
                    "GAME_PROBE_FRAMES": str(frames)})
        try:
            proc = subprocess.run([runner, "-game", os.path.join(folder, "data.win")], cwd=folder, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                                  timeout=600)
        except subprocess.TimeoutExpired:
            return "run %d: did not end within 600 s" % index
        text = proc.stdout + proc.stderr
        faults = [line for line in text.splitlines()
                  if "Sanitizer" in line or any(fault in line for fault in HEAP_FAULTS)]
        if proc.returncode == 0 and not faults:
            return None
        tail = "\n".join(text.splitlines()[-40:])
        return "run %d: exit code %d\n%s\n%s" % (index, proc.returncode, "\n".join(faults[:20]), tail)


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    runner, datawin, soundgen = (os.path.abspath(path) for path in argv[1:4])
    runs = int(argv[4]) if len(argv) > 4 else 64
    parallel = int(argv[5]) if len(argv) > 5 else (os.cpu_count() or 4)
    frames = int(argv[6]) if len(argv) > 6 else 300
    with tempfile.TemporaryDirectory(prefix="startup-stress-content-") as content:
        build_content_game(content, datawin, soundgen)
        with concurrent.futures.ThreadPoolExecutor(max_workers=parallel) as pool:
            outcomes = list(pool.map(lambda i: one_run(runner, content, frames, i), range(runs)))
    failures = [outcome for outcome in outcomes if outcome is not None]
    for failure in failures:
        print(failure, file=sys.stderr)
    print("startup stress: %d of %d runs of %s clean" % (runs - len(failures), runs, runner))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
