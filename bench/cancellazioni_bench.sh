#!/usr/bin/env bash
# Times whole runs of cancellazioni on a generated file of about 20 MB, output
# to /dev/null, each next to a reference timed in the same run, and prints the
# times, the ratios, the goals and the peak memory of the run:
#   - against `LC_ALL=C.UTF-8 wc -w` on the same file;
#   - with AGAINST=PATH, against another build of cancellazioni (an earlier
#     commit's, say) on the same file, both pinned to one CPU (taskset -c,
#     the first CPU this script may use; $CPU chooses another).
#
# Usage (from anywhere):  [AGAINST=PATH] bench/cancellazioni_bench.sh [PATH_TO_CANCELLAZIONI]
#
# Without a path the program is built as bench/common.sh says. The file goes
# to $DATA (default $DATA_DIR/cancellazioni.txt) and is made again only when it
# is missing; $RUNS sets how many runs each timing takes the best of (5); the
# program and its reference run in turns, so that a change in the machine's
# load weighs on both.
set -euo pipefail
. "$(dirname "$0")/common.sh"

data=${DATA:-$data_dir/cancellazioni.txt}
against=${AGAINST:-}

if [ $# -ge 1 ]; then
  program=$1
else
  bench_build cancellazioni
  program=$build/bin/cancellazioni
fi

gen cancellazioni "$data"
bytes=$(stat -c %s "$data")

"$program" "$data" >/dev/null # warm the page cache
read -r wc_time program_time < <(best_pair env LC_ALL=C.UTF-8 wc -w "$data" -- "$program" "$data")
program_peak=$(peak "$program" "$data")

awk -v file="$data" -v bytes="$bytes" -v words="$(LC_ALL=C.UTF-8 wc -w <"$data")" \
  -v wc="$wc_time" -v p="$program_time" -v rss="$program_peak" -v runs="$runs" 'BEGIN {
  printf "file            %s: %d bytes, %d words\n", file, bytes, words
  printf "wc -w           %.4f s (best of %d, LC_ALL=C.UTF-8)\n", wc, runs
  printf "cancellazioni   %.4f s (best of %d, output to /dev/null)\n", p, runs
  printf "time ratio      %.2f (goal: at most 0.8)\n", p / wc
  printf "peak RSS        %d kB = %.2f times the file (goal: at most 2.2)\n", rss, rss * 1024 / bytes
}'

if [ -n "$against" ]; then
  cpu=${CPU:-$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')}
  read -r other_time program_time < <(best_pair taskset -c "$cpu" "$against" "$data" -- \
    taskset -c "$cpu" "$program" "$data")
  other_peak=$(peak "$against" "$data")
  awk -v other="$against" -v cpu="$cpu" -v o="$other_time" -v p="$program_time" \
    -v orss="$other_peak" -v runs="$runs" 'BEGIN {
    printf "reference       %s\n", other
    printf "  on CPU %s      %.4f s, this build %.4f s (best of %d each)\n", cpu, o, p, runs
    printf "  time ratio    %.2f (goal: at most 1.0)\n", p / o
    printf "  its peak RSS  %d kB\n", orss
  }'
fi
