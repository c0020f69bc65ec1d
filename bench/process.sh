#!/usr/bin/env bash
# Whole-process benchmark: qormml on the largest song the format allows,
# against a floor program that only reads the same file and writes as many
# bytes to a file and to the standard output. Wall time over many paired
# runs, then instructions counted by callgrind, start-up included.
#   bench/process.sh [BUILD] [PAIRS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
pairs=${2:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/fuzz/make_seeds" "$work/seeds"
song="$work/seeds/seven-full-tracks.qor"
"$build/qormml" "$song" "$work/out.mml" > "$work/console"
mml_bytes=$(stat -c %s "$work/out.mml")
console_bytes=$(stat -c %s "$work/console")
echo "song: $(stat -c %s "$song") bytes; qormml writes $mml_bytes MML bytes and $console_bytes console bytes"

qormml=("$build/qormml" "$song" "$work/out.mml")
floor=("$build/bench/bench_floor" "$song" "$work/floor.mml" "$mml_bytes" "$console_bytes")
"$build/bench/paired_runs" "$pairs" "$work/stdout" -- "${qormml[@]}" -- "${floor[@]}"

count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        awk '/Collected/ {print $NF}'
}
echo "instructions: $(count "${qormml[@]}") (qormml), $(count "${floor[@]}") (floor)"
