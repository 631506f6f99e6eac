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
# console still renders a list into a string of its own. Builds go to
# $BUILD_DIR (default /tmp/build-output-bench) and $BUILD_DIR-old, the old
# tree to $BUILD_DIR-old-src; every time is the best of $RUNS runs (default
# 5). The toCharsFloor rows are the same code on both sides: how far they
# differ is how noisy the run was.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
revision=${1:-67aa6bb}
build=${BUILD_DIR:-/tmp/build-output-bench}
runs=${RUNS:-5}

# The old tree stays in one place, where its build directory expects it.
old=$build-old-src
rm -rf "$old"
mkdir -p "$old"
git -C "$root" archive "$revision" | tar -x -C "$old"
results=$(mktemp -d /tmp/output_bench.XXXXXX)
trap 'rm -rf "$results"' EXIT

for side in new old; do
  if [ $side = new ]; then source=$root dir=$build; else source=$old dir=$build-old; fi
  (cd "$source" && cmake --preset bench -B "$dir" >/dev/null &&
    cmake --build "$dir" --target output_bench >/dev/null)
done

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
