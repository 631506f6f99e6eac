#!/usr/bin/env bash
# Times whole runs of indicerighe, with empty standard input and output to
# /dev/null, each next to a reference timed in the same run, and prints the
# times, the ratios, the goals and the peak resident set of each run:
#   - a generated text of about 100 MB (some 14 million words, about a million
#     of them distinct, Zipf-like), against `LC_ALL=C.UTF-8 wc -w`;
#   - real Italian prose of about 100 MB (the lines of Debian's fortunes-it,
#     shuffled with a fixed seed and repeated), against `wc -w`;
#   - 90 MB of 10 million distinct 8-letter words, against the floor of its
#     report: line_writes, which makes the same writes of the same lengths as
#     the program (its own output, saved first) and nothing else;
#   - 100 MB of ten one-letter words repeated (50 million occurrences, ten
#     report lines of some 39 MB each), against `wc -w`;
#   - the scaling: the generated text with the program's affinity mask set by
#     taskset to 1, 2, 4, 8 and all the CPUs the script may use (the program
#     starts a worker per CPU of its mask), each against `wc -w` on the same
#     CPUs.
#
# Usage (from anywhere):  bench/indicerighe_bench.sh [PATH_TO_INDICERIGHE]
#
# The program (unless given) and line_writes are built as bench/common.sh
# says; the texts go to $DATA_DIR and are made again only when missing;
# fortunes-it is installed with apt-get when it is not there. $RUNS sets how
# many runs each time is the best of (5); the program and its reference run in
# turns, so that a change in the machine's load weighs on both. SCALING=0
# leaves out the scaling.
set -euo pipefail
. "$(dirname "$0")/common.sh"

generated=$data_dir/generato.txt
prose=$data_dir/prosa.txt
distinct_text=$data_dir/distinte8.txt
ten_text=$data_dir/dieci1.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -ge 1 ]; then
  bench_build line_writes
  program=$1
else
  bench_build indicerighe line_writes
  program=$build/bin/indicerighe
fi
line_writes=$build/bin/line_writes

gen zipf "$generated"

if [ ! -s "$prose" ]; then
  if ! dpkg -s fortunes-it >/dev/null 2>&1; then
    apt-get install -y fortunes-it >/dev/null 2>&1 ||
      { apt-get update >/dev/null && apt-get install -y fortunes-it >/dev/null; }
  fi
  # The text files of the package (not the .dat indexes, not the .u8 links).
  mapfile -t sources < <(dpkg -L fortunes-it | grep '/fortunes/it/' | grep -v '\.dat$' |
    while read -r f; do if [ -f "$f" ] && [ ! -L "$f" ]; then echo "$f"; fi; done | sort)
  gen prose "$prose" "${sources[@]}"
fi

gen distinct "$distinct_text"
gen ten "$ten_text"

# The CPUs that this script may use, as taskset lists them, and how many.
all_cpus=$(taskset -pc $$ | sed 's/.*: //')
cpu_count=$(nproc)

# One line per figure; $1 the name, then the text's facts, the times, the goals.
report() {
  awk -v name="$1" -v file="$2" -v bytes="$3" -v words="$4" -v distinct="$5" -v refname="$6" \
    -v ref="$7" -v p="$8" -v rss="$9" -v runs="$runs" -v goal="${10}" -v rssgoal="${11}" 'BEGIN {
    printf "%s: %s, %d bytes, %d words, %d distinct\n", name, file, bytes, words, distinct
    printf "  %-13s %.4f s (best of %d)\n", refname, ref, runs
    printf "  indicerighe   %.4f s (best of %d, in turns; stdin empty, output to /dev/null)\n", p, runs
    printf "  time ratio    %.2f (goal: at most %s)\n", p / ref, goal
    printf "  peak RSS      %d kB = %.1f MiB", rss, rss / 1024
    if (rssgoal == "-") printf " (no goal)\n"; else printf " (goal: at most %s MiB)\n", rssgoal
  }'
}

# A text's size, words and distinct words; the report has one line per
# distinct word, after "RICERCHE" and "TESTO". This run also warms the page
# cache, and keeps the program's output in $work/report.
facts() {
  local data=$1
  "$program" "$data" </dev/null >"$work/report"
  echo "$(stat -c %s "$data") $(LC_ALL=C.UTF-8 wc -w <"$data") $(($(wc -l <"$work/report") - 2))"
}

against_wc() {
  local name=$1 data=$2 goal=$3 rssgoal=$4 bytes words distinct wc_time program_time
  read -r bytes words distinct < <(facts "$data")
  read -r wc_time program_time < <(best_pair env LC_ALL=C.UTF-8 wc -w "$data" -- "$program" "$data")
  report "$name" "$data" "$bytes" "$words" "$distinct" "wc -w" "$wc_time" "$program_time" \
    "$(peak "$program" "$data")" "$goal" "$rssgoal"
}

echo "on $cpu_count CPUs ($all_cpus)"
against_wc "generated text" "$generated" 1.1 100
against_wc "Italian prose" "$prose" 0.35 100

read -r bytes words distinct < <(facts "$distinct_text")
read -r floor_time program_time < <(best_pair "$line_writes" "$work/report" -- "$program" "$distinct_text")
report "10 million distinct words" "$distinct_text" "$bytes" "$words" "$distinct" "report alone" \
  "$floor_time" "$program_time" "$(peak "$program" "$distinct_text")" 1.3 -
echo "  (report alone: line_writes, $((distinct + 2)) writes of the program's own lines)"

against_wc "ten one-letter words" "$ten_text" 1.0 120

[ "${SCALING:-1}" = 0 ] && exit 0
echo "scaling on the generated text: CPUs of the affinity mask (one worker each; one: no worker"
echo "beside the calling thread), each against wc -w on the same CPUs"
for count in 1 2 4 8 "$cpu_count"; do
  [ "$count" -le "$cpu_count" ] || continue
  # The first $count CPUs of the script's own mask.
  cpus=$(python3 -c '
import os, sys
print(",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:int(sys.argv[1])]))' "$count")
  read -r wc_time program_time < <(best_pair taskset -c "$cpus" env LC_ALL=C.UTF-8 wc -w "$generated" -- \
    taskset -c "$cpus" "$program" "$generated")
  rss=$(peak taskset -c "$cpus" "$program" "$generated")
  awk -v n="$count" -v c="$cpus" -v w="$wc_time" -v p="$program_time" -v rss="$rss" 'BEGIN {
    printf "  %2d CPUs (%s): indicerighe %.4f s, wc -w %.4f s, ratio %.2f, peak RSS %.1f MiB\n",
      n, c, p, w, p / w, rss / 1024 }'
  [ "$count" = "$cpu_count" ] && break
done
