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
#   - the prose ten times over (about 1 GB: the same 53 thousand distinct
#     words, ten times the occurrences and the report), against `wc -w`;
#   - the scaling: every one of these texts with the affinity mask of the
#     program and of its reference set by taskset to the first 1, 2, 4, 8 and
#     all the CPUs the script may use (the program starts a worker per CPU of
#     its mask), the median times of both and the largest peak of the program.
#
# Usage (from anywhere):  bench/indicerighe_bench.sh [PATH_TO_INDICERIGHE]
#
# The program (unless given) and line_writes are built as bench/common.sh
# says; the texts go to $DATA_DIR and are made again only when missing;
# fortunes-it is installed with apt-get when it is not there. $RUNS sets how
# many runs each time is the best (at all CPUs) or the median (in the scaling)
# of (5); the program and its reference run in turns, so that a change in the
# machine's load weighs on both. SCALING=0 leaves out the scaling, SCALING=only
# runs the scaling alone. AGAINST=PATH adds every text on one CPU against
# another build of indicerighe.
#
# Where the time goes at all CPUs, as profiles of the run show it (perf
# sched timehist for each thread's busy and waiting time, perf record -g for
# what it does meanwhile):
#   - the reading thread spends most of its time in read(2): the scanner's
#     buffer starts at 4,096 bytes and lines of prose never make it grow, so
#     the file comes in a request for every 4 KiB; copying the lines into
#     batches is little beside that. It waits, besides, for the slowest part
#     to free the oldest batch of the ring;
#   - each part is entered by one worker, batch after batch in file order: the
#     part that holds the most frequent words (or, of ten words, two or three
#     of them) does more than its share, the ring lets the others run only a
#     few batches ahead of it, and a thread that slept is woken for each
#     batch handed over, so while the file is read every thread spends part
#     of its time waiting for another;
#   - a report of many lines waits on the one writer, one request a line,
#     and its first line on the sort of every part: for the 10 million
#     distinct words, some 0.17 s before the first write, and about 20 ns a
#     line more than line_writes takes (the search for each line's end, and
#     the cancellation state that the C library sets around each write once
#     the process has threads);
#   - the ranges of a report are cut to half of their room ahead of the
#     writer, up to 2,048 a worker, so that each is rendered whole while it
#     waits (at 128 a worker, the prose x10's ranges had four times their
#     room, and the rest of each was rendered by one thread as the writer
#     came to it);
#   - the peak of the prose x10 is mostly its line lists (265 MiB of gaps, in
#     pieces that are not full) and its longest report line, some 40 MB,
#     which is held whole so that it goes out in one request.
set -euo pipefail
. "$(dirname "$0")/common.sh"

generated=$data_dir/generato.txt
prose=$data_dir/prosa.txt
distinct_text=$data_dir/distinte8.txt
ten_text=$data_dir/dieci1.txt
prose10=$data_dir/prosa10.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
distinct_report=$work/distinct.report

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

# Ten copies of the prose, one after the other: its words stay the same while
# the occurrences, the report and the longest report line grow tenfold. Made
# under another name first, so that a run cut short leaves no half text.
if [ ! -s "$prose10" ]; then
  for _ in $(seq 10); do cat "$prose"; done >"$prose10.part"
  mv "$prose10.part" "$prose10"
fi

# The CPUs that this script may use, as taskset lists them, and how many.
all_cpus=$(taskset -pc $$ | sed 's/.*: //')
cpu_count=$(nproc)

# Each text: its name, its file, its reference (wc, or the writes of its
# report), the goal for the time ratio and for the peak in MiB (- for none)
# at all CPUs.
names=("generated text" "Italian prose" "10 million distinct words" "ten one-letter words"
  "Italian prose x10")
files=("$generated" "$prose" "$distinct_text" "$ten_text" "$prose10")
references=(wc wc writes wc wc)
time_goals=(0.75 0.2 1.1 0.6 0.3)
peak_goals=(100 100 - 100 400)

# The reference command of text $1, run the same way as the program.
reference() {
  if [ "${references[$1]}" = writes ]; then
    echo "$line_writes" "$distinct_report"
  else
    echo env LC_ALL=C.UTF-8 wc -w "${files[$1]}"
  fi
}

# The report of the distinct words, for line_writes to write again; this run
# also warms the page cache for it.
"$program" "$distinct_text" </dev/null >"$distinct_report"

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
# cache.
facts() {
  local data=$1
  echo "$(stat -c %s "$data") $(LC_ALL=C.UTF-8 wc -w <"$data") \
$(($("$program" "$data" </dev/null | wc -l) - 2))"
}

# first_cpus COUNT: the first COUNT CPUs of the script's own mask, as a list
# for taskset -c.
first_cpus() {
  local picked=() ranges range cpu
  IFS=, read -ra ranges <<<"$all_cpus"
  for range in "${ranges[@]}"; do
    for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do
      if [ "${#picked[@]}" -lt "$1" ]; then picked+=("$cpu"); fi
    done
  done
  (
    IFS=,
    echo "${picked[*]}"
  )
}

echo "on $cpu_count CPUs ($all_cpus)"
if [ "${SCALING:-1}" != only ]; then
  for i in "${!names[@]}"; do
    read -r bytes words distinct < <(facts "${files[i]}")
    # The reference's words are split by the shell, as the paths have no blanks.
    # shellcheck disable=SC2046
    read -r ref_time program_time < <(best_pair $(reference "$i") -- "$program" "${files[i]}")
    if [ "${references[i]}" = writes ]; then refname="report alone"; else refname="wc -w"; fi
    report "${names[i]}" "${files[i]}" "$bytes" "$words" "$distinct" "$refname" "$ref_time" \
      "$program_time" "$(peak "$program" "${files[i]}")" "${time_goals[i]}" "${peak_goals[i]}"
    if [ "${references[i]}" = writes ]; then
      echo "  (report alone: line_writes, $((distinct + 2)) writes of the program's own lines)"
    fi
  done
fi

# With AGAINST=PATH, every text on the first CPU of the mask alone, against
# another build of indicerighe (the last one without workers, say), in turns:
# on one CPU the program must be no slower than a single-threaded one.
if [ -n "${AGAINST:-}" ]; then
  cpu=$(first_cpus 1)
  echo
  echo "on CPU $cpu alone, against $AGAINST: medians of $runs, in turns; the peaks of one run each"
  printf '%-26s %12s %12s %7s %10s %10s\n' text "indicerighe" against ratio "peak MiB" "its peak"
  for i in "${!names[@]}"; do
    read -r other_time program_time rss < <(median_pair taskset -c "$cpu" "$AGAINST" "${files[i]}" \
      -- taskset -c "$cpu" "$program" "${files[i]}")
    other_rss=$(peak taskset -c "$cpu" "$AGAINST" "${files[i]}")
    awk -v name="${names[i]}" -v a="$other_time" -v p="$program_time" -v rss="$rss" \
      -v other="$other_rss" 'BEGIN {
      printf "%-26s %10.4f s %10.4f s %7.3f %10.1f %10.1f  (goal: at most 1.0)\n", name, p, a,
        p / a, rss / 1024, other / 1024 }'
  done
fi

[ "${SCALING:-1}" = 0 ] && exit 0

counts=()
for count in 1 2 4 8; do
  if [ "$count" -lt "$cpu_count" ]; then counts+=("$count"); fi
done
counts+=("$cpu_count")

echo
echo "scaling: the first CPUs of the mask (one worker each; one: no worker beside the calling"
echo "thread), program and reference in turns on the same CPUs; times are medians of $runs,"
echo "the peak the largest of the program's runs; the reference is wc -w or, for the distinct"
echo "words, line_writes of the program's own report"
printf '%-26s %4s %12s %12s %7s %10s  %s\n' text CPUs "indicerighe" reference ratio "peak MiB" goal
for i in "${!names[@]}"; do
  for count in "${counts[@]}"; do
    cpus=$(first_cpus "$count")
    # shellcheck disable=SC2046
    read -r ref_time program_time rss < <(median_pair taskset -c "$cpus" $(reference "$i") -- \
      taskset -c "$cpus" "$program" "${files[i]}")
    goal=""
    if [ "$count" = "$cpu_count" ]; then
      goal="at most ${time_goals[i]}"
      if [ "${peak_goals[i]}" != - ]; then goal+=", ${peak_goals[i]} MiB"; fi
    fi
    awk -v name="${names[i]}" -v n="$count" -v r="$ref_time" -v p="$program_time" -v rss="$rss" \
      -v goal="$goal" 'BEGIN {
      printf "%-26s %4d %10.4f s %10.4f s %7.2f %10.1f  %s\n", name, n, p, r, p / r, rss / 1024, goal }'
  done
done
