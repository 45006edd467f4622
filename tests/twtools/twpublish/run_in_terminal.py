"""Runs a program on a pseudo-terminal, as if a person watched it.

Usage: run_in_terminal.py PROGRAM [ARG...]

Standard output and standard error of the program both go to the terminal;
everything it wrote there is printed on this script's standard output, and
the script exits with the program's exit code. Standard input is empty.
"""
import os
import subprocess
import sys


def main(argv):
    master, slave = os.openpty()
    environment = dict(os.environ, TERM="xterm")
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, env=environment)
    os.close(slave)
    chunks = []
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            # Linux reports the closed far end as an input/output error.
            break
        if not data:
            break
        chunks.append(data)
    code = child.wait()
    sys.stdout.buffer.write(b"".join(chunks))
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
