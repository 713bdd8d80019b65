"""Runs one .qxa program through `qxasm run` and checks it against the
expectations written in its comments:

    ;> text       a line the program must print on standard output, in order
                  ("{cwd}" in it stands for the working directory)
    ;! text       text the error output must contain
    ;exit N       the exit code (default 0)
    ;env NAME=V   an environment variable for the run (TZ defaults to UTC);
                  "{cwd}" in V stands for the working directory
    ;timeout S    the run fails when it has not ended within S seconds
                  (default 120): a guard against a hang, not a speed check
    ;as MB        the run's address space is capped at MB mebibytes (the
                  out-of-memory programs); skipped (exit code 77) in a
                  sanitizer build, whose shadow memory needs terabytes of
                  address space, so no cap can be applied to it

Output lines are compared exactly, and there must be no others. The log of an
uncaught error ("ERROR!!! :: " and what follows it) is left out of standard
output: the same text reaches the error output, which ";!" checks; so is,
under a cap, the out-of-memory message of a run that ends without raising
it. A sanitizer report in the error output fails the run, and so does the
text of the environment variable QXA_FORBIDDEN_ERR when it is set.
"""
import os
import resource
import subprocess
import sys

# Exit code of a skipped run (the test's SKIP_RETURN_CODE).
SKIPPED = 77
USAGE_LINES = ("Total memory used = ", "Free memory = ", "Peak memory used = ")
# The out-of-memory message on the debug console: a run whose report of the
# failure cannot get memory either ends with it there as well as on the error
# output (which ";!" checks), where a run that raised the error logs it.
OUT_OF_MEMORY_LINE = "Memory allocation failed: "


def main():
    qxasm, program = sys.argv[1], sys.argv[2]
    expected_out = []
    expected_err = []
    expected_exit = 0
    extra_env = {}
    timeout = 120
    address_space_mb = None
    with open(program, encoding="utf-8") as source:
        for line in source:
            text = line.strip()
            if text.startswith(";>"):
                expected = text[3:] if text.startswith(";> ") else text[2:]
                expected_out.append(expected.replace("{cwd}", os.getcwd()))
            elif text.startswith(";!"):
                expected_err.append(text[2:].strip())
            elif text.startswith(";exit"):
                expected_exit = int(text[5:].strip())
            elif text.startswith(";timeout"):
                timeout = float(text[8:].strip())
            elif text.startswith(";as "):
                address_space_mb = int(text[4:].strip())
            elif text.startswith(";env"):
                name, _, value = text[4:].strip().partition("=")
                extra_env[name] = value.replace("{cwd}", os.getcwd())
    env = dict(os.environ)
    env["TZ"] = "UTC"
    env.update(extra_env)
    preexec = None
    if address_space_mb is not None:
        if os.environ.get("QXA_SANITIZED") == "1":
            print("skipped: the sanitizer build reserves terabytes of address space for its "
                  "shadow memory, so the %d MiB address-space cap cannot be applied; "
                  "run this program with a build without sanitizers" % address_space_mb)
            return SKIPPED
        cap = address_space_mb * 1024 * 1024

        def preexec():
            resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    proc = subprocess.run([qxasm, "run", program], capture_output=True, text=True,
                          timeout=timeout, env=env, stdin=subprocess.DEVNULL, preexec_fn=preexec)
    if proc.returncode < 0:
        print("%s: ended by signal %d\n--- stderr\n%s" % (program, -proc.returncode, proc.stderr[-4000:]))
        return 1
    failures = []
    got_out = proc.stdout.splitlines()
    if address_space_mb is not None:
        # The usage figures of the out-of-memory report differ from run to run.
        got_out = [line for line in got_out if not line.startswith(USAGE_LINES)]
    for index, line in enumerate(got_out):
        if line.startswith("ERROR!!! :: ") or (address_space_mb is not None and line.startswith(OUT_OF_MEMORY_LINE)):
            got_out = got_out[:index]
            break
    if got_out != expected_out:
        failures.append("standard output differs\n--- expected\n%s\n--- got\n%s" %
                        ("\n".join(expected_out), "\n".join(got_out)))
    for fragment in expected_err:
        if fragment not in proc.stderr:
            failures.append("error output lacks %r" % fragment)
    # A text the caller forbids in the error output (QXA_FORBIDDEN_ERR).
    forbidden = os.environ.get("QXA_FORBIDDEN_ERR")
    if forbidden and forbidden in proc.stderr:
        failures.append("error output holds %r" % forbidden)
    # A sanitizer build's report fails the run whatever its exit code (a
    # leak found at exit keeps the code of a run that ends with 1).
    for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: "):
        if marker in proc.stderr:
            failures.append("the sanitizer reported a fault (%s)" % marker.strip(": "))
    if proc.returncode != expected_exit:
        failures.append("exit code %d, expected %d" % (proc.returncode, expected_exit))
    if failures:
        print("%s:\n%s\n--- stderr\n%s" % (program, "\n".join(failures), proc.stderr))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
