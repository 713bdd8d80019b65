"""Helpers for end-to-end tests: run the real runner binary and collect what it did."""
import os
import subprocess
import tempfile


def runner_binary():
    return os.environ["RUNNER_BIN"]


def run_runner(args, cwd=None, timeout=60):
    """Runs the runner with the given arguments; returns (exit code, stdout, stderr)."""
    env = dict(os.environ)
    env.setdefault("SDL_VIDEODRIVER", "offscreen")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    proc = subprocess.run([runner_binary()] + list(args), cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout, text=True)
    return proc.returncode, proc.stdout, proc.stderr


def temp_dir():
    return tempfile.TemporaryDirectory(prefix="runner-e2e-")
