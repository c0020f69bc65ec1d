#!/usr/bin/env bash
# Runs a benchmark, shows what it prints, and keeps that as the section NAME
# of bench/RESULTS.md, with the command, the day and the machine, in place
# of the section's earlier figures: the figures there are always ones that a
# command printed, never copied by hand.
#   bench/record.sh NAME COMMAND [ARGUMENT...]
# A command that fails records nothing.
set -euo pipefail
if [ "$#" -lt 2 ]; then
    echo "usage: bench/record.sh NAME COMMAND [ARGUMENT...]" >&2
    exit 2
fi
name=$1
shift
root="$(cd "$(dirname "$0")/.." && pwd)"
results="$root/bench/RESULTS.md"
output=$(mktemp)
section=$(mktemp)
trap 'rm -f "$output" "$section"' EXIT

"$@" | tee "$output"

{
    echo "<!-- $name -->"
    echo "### $name"
    echo
    echo "\`$*\`, $(date -u +%Y-%m-%d), commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown):"
    echo "$(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))," \
        "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
    echo
    echo '```'
    # Paths inside the checkout, from its root: the figures say nothing of
    # the machine's folders.
    sed "s|$root/||g" "$output"
    echo '```'
    echo "<!-- /$name -->"
} > "$section"

# The section replaces its earlier self, or goes at the end.
if [ -f "$results" ] && grep -qx "<!-- $name -->" "$results"; then
    awk -v name="$name" -v section="$section" '
        $0 == "<!-- " name " -->" { while ((getline line < section) > 0) print line; skipping = 1; next }
        skipping && $0 == "<!-- /" name " -->" { skipping = 0; next }
        !skipping { print }' "$results" > "$results.new"
    mv "$results.new" "$results"
elif [ -f "$results" ]; then
    { echo; cat "$section"; } >> "$results"
else
    cp "$section" "$results"
fi
echo "recorded in bench/RESULTS.md as \"$name\"" >&2
