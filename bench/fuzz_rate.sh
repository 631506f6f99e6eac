#!/usr/bin/env bash
# The rate of a fuzz target on one CPU, paired: the binaries given run in
# turn, each for SECONDS over its own fresh copy of the target's seed corpus,
# pinned to CPU, and each run prints the inputs a second that libFuzzer gives
# at its end; then the median of each binary and, for two, the ratio of the
# medians (the later over the first).
#
#   bench/fuzz_rate.sh TARGET BINARY [BINARY...]
#   e.g. bench/fuzz_rate.sh index /tmp/main/fuzz_index build/fuzz/bin/fuzz_index
#
#   $CPU      the CPU to pin to (default 11; choose an idle one)
#   $PAIRS    rounds of runs (default 5)
#   $SECONDS_EACH  seconds of fuzzing per run (default 25)
#   $MAX_LEN  the longest input (default 4096)
#   $FLAGS    more libFuzzer flags, e.g. -len_control=0 for inputs of up to
#             MAX_LEN from the start rather than lengths grown run by run
# The binaries come from the preset fuzz (cmake --workflow --preset fuzz);
# the machine may be shared, hence the runs in turn.
set -euo pipefail
exec </dev/null
[ $# -ge 2 ] || {
  echo "usage: bench/fuzz_rate.sh TARGET BINARY [BINARY...]" >&2
  exit 2
}
root=$(cd "$(dirname "$0")/.." && pwd)
target=$1
shift
cpu=${CPU:-11}
pairs=${PAIRS:-5}
seconds=${SECONDS_EACH:-25}
maxLen=${MAX_LEN:-4096}
read -r -a flags <<<"${FLAGS:-}"
[ -d "$root/fuzz/corpus/$target" ] || {
  echo "bench: no seed corpus fuzz/corpus/$target" >&2
  exit 2
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A rates
for round in $(seq "$pairs"); do
  for b in $(seq $#); do
    binary=${!b}
    rm -rf "$work/corpus"
    cp -R "$root/fuzz/corpus/$target" "$work/corpus"
    taskset -c "$cpu" "$binary" -max_len="$maxLen" -max_total_time="$seconds" \
      -print_final_stats=1 ${flags[@]+"${flags[@]}"} "$work/corpus" >"$work/log" 2>&1
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n 1)
    echo "round $round, $binary: $rate inputs/s"
    rates[$b]="${rates[$b]:-} $rate"
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
first=
for b in $(seq $#); do
  m=$(echo "${rates[$b]}" | median)
  echo "median ${!b}: $m inputs/s (runs:${rates[$b]})"
  if [ -z "$first" ]; then
    first=$m
  else
    echo "  against the first: $(awk -v a="$first" -v b="$m" 'BEGIN {printf "%.3f", b / a}')"
  fi
done
