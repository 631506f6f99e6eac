#!/usr/bin/env bash
# Times a whole run of cancellazioni on a generated file of about 20 MB, next
# to `wc -w` on the same file, and shows the peak memory of the run.
#
# Usage (from anywhere):  bench/cancellazioni_bench.sh [PATH_TO_CANCELLAZIONI]
#
# Without a path the program is built as bench/common.sh says. The file goes
# to $DATA (default $DATA_DIR/cancellazioni.txt) and is made again only when it
# is missing; $RUNS sets how many runs each timing takes the best of (5).
set -euo pipefail
. "$(dirname "$0")/common.sh"

data=${DATA:-$data_dir/cancellazioni.txt}

if [ $# -ge 1 ]; then
  program=$1
else
  bench_build cancellazioni
  program=$build/bin/cancellazioni
fi

gen cancellazioni "$data"
bytes=$(stat -c %s "$data")

"$program" "$data" >/dev/null # warm the page cache
wc_time=$(LC_ALL=C.UTF-8 best wc -w "$data")
program_time=$(best "$program" "$data")
program_peak=$(peak "$program" "$data")

awk -v file="$data" -v bytes="$bytes" -v words="$(LC_ALL=C.UTF-8 wc -w <"$data")" \
  -v wc="$wc_time" -v p="$program_time" -v rss="$program_peak" -v runs="$runs" 'BEGIN {
  printf "file            %s: %d bytes, %d words\n", file, bytes, words
  printf "wc -w           %.4f s (best of %d, LC_ALL=C.UTF-8)\n", wc, runs
  printf "cancellazioni   %.4f s (best of %d, output to /dev/null)\n", p, runs
  printf "time ratio      %.2f (goal: at most 1.5)\n", p / wc
  printf "peak RSS        %d kB = %.2f times the file (goal: at most 5)\n", rss, rss * 1024 / bytes
}'
