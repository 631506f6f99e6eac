#!/usr/bin/env bash
# Report lines before and after: builds output_bench from the work tree and
# from an earlier revision (the whole tree of that revision, its console and
# its bench alike), runs both in turn on the benchmarks that the two have in
# common, and prints for each the best time of either side, old over new, and
# the peak heap use while one line is made, over the size of the line.
#
# Usage (from anywhere):  bash bench/run_output_bench.sh [REVISION]
#
# REVISION defaults to 67aa6bb, the first revision with output_bench, whose
# console still renders a list into a string of its own. The work tree's
# output_bench is built as bench/common.sh says; the old one with that
# revision's own preset bench in $BUILD_DIR-old, from its tree in
# $BUILD_DIR-old-src. Every time is the best of $RUNS runs (default 5). The
# toCharsFloor rows are the same code on both sides: how far they differ is
# how noisy the run was.
set -euo pipefail
. "$(dirname "$0")/common.sh"

revision=${1:-67aa6bb}

# The old tree stays in one place, where its build directory expects it.
old=$build-old-src
rm -rf "$old"
mkdir -p "$old"
git -C "$root" archive "$revision" | tar -x -C "$old"
results=$(mktemp -d /tmp/output_bench.XXXXXX)
trap 'rm -rf "$results"' EXIT

bench_build output_bench
(cd "$old" && cmake --preset bench -B "$build-old" >/dev/null &&
  cmake --build "$build-old" --target output_bench >/dev/null)

# The two sides take turns, so that a slow spell of the machine falls on both.
filter='^(formatList|printList|toCharsFloor)/'
for round in $(seq "$runs"); do
  for side in old new; do
    if [ $side = new ]; then dir=$build; else dir=$build-old; fi
    "$dir/bin/output_bench" --benchmark_filter="$filter" \
      --benchmark_out="$results/$side-$round.json" --benchmark_out_format=json >/dev/null 2>&1
  done
done

python3 - "$results" "$runs" <<'EOF'
import json, sys

def best(side):
    times, peaks = {}, {}
    runs = []
    for round in range(1, int(sys.argv[2]) + 1):
        runs += json.load(open(f"{sys.argv[1]}/{side}-{round}.json"))["benchmarks"]
    for run in runs:
        if run.get("run_type") != "iteration":
            continue
        name = run["run_name"]
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run["time_unit"]]
        times[name] = min(times.get(name, float("inf")), run["real_time"] * scale)
        peaks[name] = run["peak/line"]
    return times, peaks

(oldTimes, oldPeaks), (newTimes, newPeaks) = best("old"), best("new")
print(f"{'':22} {'old us':>10} {'new us':>10} {'old/new':>8} {'peak/line old':>14} {'new':>6}")
for name, oldTime in oldTimes.items():
    newTime = newTimes[name]
    print(f"{name:22} {oldTime:10.1f} {newTime:10.1f} {oldTime / newTime:8.2f}"
          f" {oldPeaks[name]:14.2f} {newPeaks[name]:6.2f}")
EOF
