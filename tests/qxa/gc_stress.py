"""Runs every assembled program of the test suite and of the interpreter
benchmarks with the collector's stress setting (QUILLORIX_GC_STRESS=1: every
safe point after an allocation collects, with the running code's stacks as
roots; a few programs use a longer interval, INTERVALS), each checked against its own expectations by check_qxa.py: a value
the roots miss is freed while in use, which changes a checksum, or faults
under the sanitizers. A safe point that cannot read the stack layout of its
code (so cannot collect) fails the program too.

Usage: gc_stress.py QXASM DIRECTORY...
"""
import concurrent.futures
import glob
import os
import subprocess
import sys

SKIPPED = 77
CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_qxa.py")
# What the interpreter reports at a safe point whose stack layout it cannot
# tell under the stress setting.
MISSED = "Collector stress: no stack layout"
# Programs whose stack does not balance on purpose: no layout can be told
# for them, which the interpreter reports as a miss.
UNBALANCED = ("balance" + os.sep,)
# The out-of-memory programs grow what they hold until an address-space cap
# stops them: collecting all of it again after every allocation would never
# end (they run capped, with the usual setting, in scripts/test.sh).
LEFT_OUT = ("oom" + os.sep,)
# Programs whose live heap is large (structures 100,000 levels deep, big
# trees), where marking all of it after every allocation would take hours
# or pass the run's time limit: a collection after every hundred or
# thousand allocations instead.
INTERVALS = {os.path.join("nest", "values.qxa"): "1000", os.path.join("interp", "bst.qxa"): "100",
             os.path.join("interp", "bintrees.qxa"): "100"}


def stress_env(program):
    env = dict(os.environ)
    env["QUILLORIX_GC_STRESS"] = next((n for name, n in INTERVALS.items() if program.endswith(name)), "1")
    if not any(part in program for part in UNBALANCED):
        env["QXA_FORBIDDEN_ERR"] = MISSED
    return env


def has_expectations(program):
    with open(program, encoding="utf-8") as source:
        return any(line.startswith(";>") for line in source)


def run_checked(qxasm, program, work):
    proc = subprocess.run([sys.executable, CHECK, qxasm, program], capture_output=True, text=True,
                          env=stress_env(program), cwd=work)
    return proc.returncode, proc.stdout + proc.stderr


def run_compared(qxasm, program, work):
    """A program without written expectations (a benchmark that prints its
    checksum for the benchmark to check): the output of a plain run is the
    expectation."""
    plain = subprocess.run([qxasm, "run", program], capture_output=True, text=True, cwd=work,
                           stdin=subprocess.DEVNULL, timeout=600)
    env = stress_env(program)
    stressed = subprocess.run([qxasm, "run", program], capture_output=True, text=True, cwd=work, env=env,
                              stdin=subprocess.DEVNULL, timeout=1200)
    failures = []
    if (stressed.stdout, stressed.returncode) != (plain.stdout, plain.returncode):
        failures.append("output %r (exit %d), plain run %r (exit %d)" %
                        (stressed.stdout[-400:], stressed.returncode, plain.stdout[-400:], plain.returncode))
    for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: ",
                   env.get("QXA_FORBIDDEN_ERR", "\0")):
        if marker in stressed.stderr:
            failures.append("error output holds %r" % marker)
    if failures:
        return 1, "%s:\n%s\n--- stderr\n%s" % (program, "\n".join(failures), stressed.stderr[-4000:])
    return 0, ""


def run(qxasm, program):
    # The working directory of the suite's own runs (some programs write files).
    work = os.path.join(os.environ.get("TMPDIR", "/tmp"), "gc_stress_%d" % os.getpid())
    os.makedirs(work, exist_ok=True)
    check = run_checked if has_expectations(program) else run_compared
    code, output = check(qxasm, program, work)
    return program, code, output


def main():
    qxasm = os.path.abspath(sys.argv[1])
    programs = []
    for directory in sys.argv[2:]:
        found = glob.glob(os.path.join(os.path.abspath(directory), "**", "*.qxa"), recursive=True)
        programs += sorted(p for p in found if not any(part in p for part in LEFT_OUT))
    failed = []
    workers = min(4, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for program, code, output in pool.map(lambda p: run(qxasm, p), programs):
            if code not in (0, SKIPPED):
                failed.append(program)
                print(output)
    print("%d programs, %d failed under the collector's stress setting" % (len(programs), len(failed)))
    for program in failed:
        print("  " + program)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
