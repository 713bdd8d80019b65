"""Compiles one script source with tools/qxasm/qsc.py and checks the program
with the assembled-program checker (tests/qxa/check_qxa.py), which reads
the expectations the source writes in "//>" comments (carried into the
assembly as ";>" lines).

    check_qsc.py QSC CHECK_QXA QXASM SOURCE [COMMITTED]

With COMMITTED (a program kept in the tree beside its source, as the
benchmark programs are), the compiler's output must equal that file, which
is then the program checked.
"""
import os
import subprocess
import sys


def main():
    qsc, check_qxa, qxasm, source = sys.argv[1:5]
    committed = sys.argv[5] if len(sys.argv) > 5 else None
    compiled = subprocess.run([sys.executable, qsc, source], capture_output=True, text=True)
    if compiled.returncode != 0:
        print("%s does not compile:\n%s" % (source, compiled.stderr))
        return 1
    if committed is not None:
        with open(committed, encoding="utf-8") as f:
            if f.read() != compiled.stdout:
                print("%s is not what the compiler makes of %s; run\n  %s %s -o %s" %
                      (committed, source, qsc, source, committed))
                return 1
        program = committed
    else:
        program = os.path.join(os.getcwd(), os.path.basename(source).rsplit(".", 1)[0] + ".qxa")
        with open(program, "w", encoding="utf-8") as f:
            f.write(compiled.stdout)
    return subprocess.run([sys.executable, check_qxa, qxasm, program]).returncode


if __name__ == "__main__":
    sys.exit(main())
