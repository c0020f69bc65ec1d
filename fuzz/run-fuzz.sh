#!/usr/bin/env bash
# Runs the libFuzzer target from the seed corpus for a while, in parallel.
#   fuzz/run-fuzz.sh FUZZER WORKDIR SECONDS PROCESSES
# The corpus grows in WORKDIR/corpus (the committed seeds stay as they are);
# a finding is saved in WORKDIR/artifacts and fails the run.
set -euo pipefail
fuzzer=$1 work=$2 seconds=$3 processes=$4
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work/corpus" "$work/artifacts" "$work/logs"
cp "$here"/corpus/* "$work/corpus/"

pids=()
for i in $(seq 1 "$processes"); do
    "$fuzzer" -dict="$here/qor.dict" -max_len=65536 -timeout=2 -rss_limit_mb=2560 \
        -max_total_time="$seconds" -reload=10 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" "$work/corpus" > "$work/logs/fuzz-$i.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
        echo "fuzzer $((i + 1)) found a fault:"
        tail -n 40 "$work/logs/fuzz-$((i + 1)).log"
        failed=1
    fi
done
runs=$(grep -h '^stat::number_of_executed_units' "$work"/logs/*.log | awk '{n += $2} END {print n}')
echo "fuzzing: $runs executions in ${seconds}s on $processes processes, corpus $(ls "$work/corpus" | wc -l) inputs"
exit "$failed"
