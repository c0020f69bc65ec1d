#!/usr/bin/env bash
# Whole-process benchmark: qormml on each song of the largest size the format
# allows, against a floor program that only reads the same file and writes as
# many bytes to a file and to the standard output: once writing its file in
# place, once replacing it whole as qormml does. Wall time over many paired
# runs, then instructions counted by callgrind, start-up included.
#   bench/process.sh [BUILD] [PAIRS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
pairs=${2:-1000}
if ! command -v valgrind > /dev/null; then
    echo "bench/process.sh: valgrind is needed to count instructions (apt-get install valgrind)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {
    local total
    total=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        awk '/Collected/ {print $NF}')
    if [ -z "$total" ]; then
        echo "bench/process.sh: callgrind counted nothing for $*" >&2
        exit 1
    fi
    echo "$total"
}

"$build/fuzz/make_seeds" "$work/seeds"
for song in "$work"/seeds/seven-full-tracks.qor "$work"/seeds/full-*.qor; do
    name=$(basename "$song" .qor)
    "$build/qormml" "$song" "$work/out.mml" > "$work/console"
    mml_bytes=$(stat -c %s "$work/out.mml")
    console_bytes=$(stat -c %s "$work/console")
    qormml=("$build/qormml" "$song" "$work/out.mml")
    floor=("$build/bench/bench_floor" "$song" "$work/floor.mml" "$mml_bytes" "$console_bytes")
    replacing_floor=("$build/bench/bench_floor" --replace "$song" "$work/floor.mml" "$mml_bytes" "$console_bytes")
    echo "== $name: $(stat -c %s "$song") bytes; qormml writes $mml_bytes MML bytes and $console_bytes console bytes"
    echo "against the floor writing in place:"
    "$build/bench/paired_runs" "$pairs" "$work/stdout" -- "${qormml[@]}" -- "${floor[@]}"
    echo "against the floor replacing its file whole:"
    "$build/bench/paired_runs" "$pairs" "$work/stdout" -- "${qormml[@]}" -- "${replacing_floor[@]}"
    echo "instructions: $(count "${qormml[@]}") (qormml), $(count "${floor[@]}") (floor)," \
        "$(count "${replacing_floor[@]}") (floor replacing)"
done
