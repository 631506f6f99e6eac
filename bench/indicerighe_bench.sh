#!/usr/bin/env bash
# Times whole runs of indicerighe, with empty standard input and output to
# /dev/null, next to `LC_ALL=C.UTF-8 wc -w` on the same file, on two texts of
# about 100 MB: a generated one (some 14 million words, about a million of them
# distinct, Zipf-like) and real Italian prose (the lines of Debian's
# fortunes-it, shuffled with a fixed seed and repeated). Prints the times, the
# ratios and the peak resident set of each run.
#
# Usage (from anywhere):  bench/indicerighe_bench.sh [PATH_TO_INDICERIGHE]
#
# Without a path the program is built with the default preset in its own build
# directory ($BUILD_DIR, default /tmp/build-indicerighe-bench). The texts go to
# $DATA_DIR (default /tmp/indicerighe-bench) and are made again only when
# missing; fortunes-it is installed with apt-get when it is not there. $RUNS
# sets how many runs each time is the best of (5); wc and indicerighe run in
# turns, so that a change in the machine's load weighs on both.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=${RUNS:-5}
data_dir=${DATA_DIR:-/tmp/indicerighe-bench}
generated=$data_dir/generato.txt
prose=$data_dir/prosa.txt
mkdir -p "$data_dir"

if [ $# -ge 1 ]; then
  program=$1
else
  build=${BUILD_DIR:-/tmp/build-indicerighe-bench}
  (cd "$root" && cmake --preset default -B "$build" >/dev/null &&
    cmake --build "$build" --target indicerighe >/dev/null)
  program=$build/bin/indicerighe
fi

[ -s "$generated" ] || python3 "$here/indicerighe_gen.py" "$generated"

if [ ! -s "$prose" ]; then
  if ! dpkg -s fortunes-it >/dev/null 2>&1; then
    apt-get install -y fortunes-it >/dev/null 2>&1 ||
      { apt-get update >/dev/null && apt-get install -y fortunes-it >/dev/null; }
  fi
  # The text files of the package (not the .dat indexes, not the .u8 links),
  # without the "%" lines that separate the fortunes.
  mapfile -t sources < <(dpkg -L fortunes-it | grep '/fortunes/it/' | grep -v '\.dat$' |
    while read -r f; do if [ -f "$f" ] && [ ! -L "$f" ]; then echo "$f"; fi; done | sort)
  python3 - "$prose" "${sources[@]}" <<'EOF'
import random, sys
lines = []
for path in sys.argv[2:]:
    with open(path, "rb") as f:
        lines += [line for line in f.read().split(b"\n") if line != b"%"]
rng = random.Random(4)
size = 0
with open(sys.argv[1], "wb") as out:
    while size < 100_000_000:
        rng.shuffle(lines)
        chunk = b"\n".join(lines) + b"\n"
        out.write(chunk)
        size += len(chunk)
EOF
fi

. "$here/timing.sh"

# One text: its size, then wc -w and indicerighe timed in the same run.
measure() {
  local name=$1 data=$2 goal=$3 bytes words distinct wc_time program_time program_peak
  bytes=$(stat -c %s "$data")
  words=$(LC_ALL=C.UTF-8 wc -w <"$data")
  # The report has one line per distinct word, after "RICERCHE" and "TESTO";
  # this run also warms the page cache.
  distinct=$(($("$program" "$data" </dev/null | wc -l) - 2))
  read -r wc_time program_time < <(best_pair env LC_ALL=C.UTF-8 wc -w "$data" -- "$program" "$data")
  program_peak=$(peak "$program" "$data")
  awk -v name="$name" -v file="$data" -v bytes="$bytes" -v words="$words" -v distinct="$distinct" -v wc="$wc_time" \
    -v p="$program_time" -v rss="$program_peak" -v runs="$runs" -v goal="$goal" 'BEGIN {
    printf "%s: %s, %d bytes, %d words, %d distinct\n", name, file, bytes, words, distinct
    printf "  wc -w         %.4f s (best of %d, LC_ALL=C.UTF-8)\n", wc, runs
    printf "  indicerighe   %.4f s (best of %d, in turns with wc; stdin empty, output to /dev/null)\n", p, runs
    printf "  time ratio    %.2f (goal: at most %s)\n", p / wc, goal
    printf "  peak RSS      %d kB = %.1f MiB\n", rss, rss / 1024
  }'
}

measure "generated text" "$generated" 3.5
echo "  (goal on the generated text: peak RSS at most 200 MiB)"
measure "Italian prose" "$prose" 1.5
