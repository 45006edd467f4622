#!/bin/bash
# Runs a command, then writes what it and the children it waited for had
# the system do, as /proc/<pid>/io counts it (rchar, write_bytes, ...):
# the kernel adds a child's counts to its parent's when the parent reaps
# it, so this shell's own file, read once the command has ended, holds the
# whole tree of processes. Nothing is written before that read, so the
# counts hold none of this shell's own output.
# Usage: io-counted.sh <out-file> <command...>
set -uo pipefail
out=$1
shift
"$@" || exit $?
mapfile -t counts <"/proc/$$/io"
printf '%s\n' "${counts[@]}" >"$out"
