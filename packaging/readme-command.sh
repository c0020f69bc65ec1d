#!/usr/bin/env bash
# Prints the README's command N: line N of its first sh block, the commands
# that build, convert and test. The checks that run them take them from
# here, so that they run exactly what a reader of the README runs.
#   packaging/readme-command.sh N
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
command=$(awk -v n="$1" '
    /^```/ { if (inside) exit; inside = ($0 == "```sh"); next }
    inside && ++line == n { print; exit }' "$here/README.md")
if [ -z "$command" ]; then
    echo "the README's first sh block has no command $1" >&2
    exit 1
fi
printf '%s\n' "$command"
