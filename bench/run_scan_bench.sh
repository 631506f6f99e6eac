#!/usr/bin/env bash
# Times FileScanner and splitFields over a generated text of about 100 MB, next
# to `LC_ALL=C.UTF-8 wc -w` on the same file in the same run, and prints each
# mode's time, its throughput and its ratio to wc -w (the goal is 0.4 or less).
# The row splitFields times the splitting alone, over the lines already in
# memory: the part that the scan's reads and line search do not hide.
#
# Usage (from anywhere):  bash bench/run_scan_bench.sh
#    or, on a text of your own:  DATA=/path/to/text bash bench/run_scan_bench.sh
#
# scan_bench is built as bench/common.sh says. The text goes to $DATA
# (default $DATA_DIR/scan.txt) and is made again only when it is missing;
# every time is the best of $RUNS runs (default 5).
set -euo pipefail
. "$(dirname "$0")/common.sh"

data=${DATA:-$data_dir/scan.txt}

bench_build scan_bench

gen scan "$data" 100
cat "$data" >/dev/null # into the page cache, for both sides alike

wcMs=$(LC_ALL=C.UTF-8 best wc -w "$data" | awk '{ printf "%.1f", $1 * 1000 }')
wcWords=$(LC_ALL=C.UTF-8 wc -w <"$data")

json=$(mktemp /tmp/scan_bench.XXXXXX.json)
log=$(mktemp /tmp/scan_bench.XXXXXX.log)
trap 'rm -f "$json" "$log"' EXIT
if ! "$build/bin/scan_bench" --benchmark_repetitions="$runs" --benchmark_out="$json" \
  --benchmark_out_format=json "$data" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi

python3 - "$json" "$data" "$wcMs" "$wcWords" <<'EOF'
import json, os, sys

path, data, wcMs, wcWords = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
size = os.path.getsize(data)
best, words = {}, {}
for run in json.load(open(path))["benchmarks"]:
    if run.get("run_type") != "iteration":
        continue
    name = run["run_name"].removesuffix("/real_time")
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
    best[name] = min(best.get(name, float("inf")), run["real_time"] * scale)
    words[name] = int(run["words"])

print(f"file: {data}, {size / 1e6:.1f} MB, {wcWords} words by wc -w")
print(f"{'':20} {'best time':>10} {'MB/s':>8} {'/ wc -w':>8}")
print(f"{'wc -w (C.UTF-8)':20} {wcMs:8.1f} ms {size / 1e3 / wcMs:8.0f} {1:8.2f}")
for name, ms in best.items():
    note = "" if words[name] == wcWords else f"   (counted {words[name]} words)"
    print(f"{name:20} {ms:8.1f} ms {size / 1e3 / ms:8.0f} {ms / wcMs:8.2f}{note}")
EOF
