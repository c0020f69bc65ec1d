#!/usr/bin/env bash
# Prints the README's command N: line N of its first sh block, the commands
# that build, convert and test; or with --block B, the whole of its sh block
# B, one command a line (block 2 installs the command and converts with
# it). The checks that run them take them from here, so that they run
# exactly what a reader of the README runs.
#   packaging/readme-command.sh N
#   packaging/readme-command.sh --block B
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$1" = --block ]; then
    block=$2 line=0
else
    block=1 line=$1
fi
command=$(awk -v block="$block" -v n="$line" '
    /^```/ { if (open) { open = 0; if (inside) exit; next }
             open = 1; inside = ($0 == "```sh" && ++count == block); next }
    inside && (n == 0 || ++line == n) { print; if (n) exit }' "$here/README.md")
if [ -z "$command" ]; then
    echo "the README has no command $* in its sh blocks" >&2
    exit 1
fi
printf '%s\n' "$command"
