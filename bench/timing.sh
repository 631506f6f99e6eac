# Sourced by the whole-process benchmark scripts: timing and peak memory of a
# command, measured the same way for the program and for its reference.
# Needs $runs (how many runs a timing takes the best of).

# Best wall time in seconds of `"$@" </dev/null >/dev/null` over $runs runs.
best() {
  local least="" start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" </dev/null >/dev/null
    end=$(date +%s%N)
    if [ -z "$least" ] || [ $((end - start)) -lt "$least" ]; then least=$((end - start)); fi
  done
  awk -v ns="$least" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

# The best wall times in seconds of the reference and of the program, each
# run `"$@" </dev/null >/dev/null` the same way, taken in turns over $runs
# rounds, so that a machine that gets busier or quieter during the measurement
# weighs on both alike. Usage: best_pair REFERENCE... -- PROGRAM...
# Prints "REFERENCE_TIME PROGRAM_TIME".
best_pair() {
  local reference=() program=() least_r="" least_p="" start end
  while [ "$1" != "--" ]; do reference+=("$1"); shift; done
  shift
  program=("$@")
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "${reference[@]}" </dev/null >/dev/null
    end=$(date +%s%N)
    if [ -z "$least_r" ] || [ $((end - start)) -lt "$least_r" ]; then least_r=$((end - start)); fi
    start=$(date +%s%N)
    "${program[@]}" </dev/null >/dev/null
    end=$(date +%s%N)
    if [ -z "$least_p" ] || [ $((end - start)) -lt "$least_p" ]; then least_p=$((end - start)); fi
  done
  awk -v r="$least_r" -v p="$least_p" 'BEGIN { printf "%.4f %.4f\n", r / 1e9, p / 1e9 }'
}

# Peak resident set size in kB of one run.
peak() {
  /usr/bin/time -v "$@" 2>&1 </dev/null >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

# The median wall times in seconds of the reference and of the program, taken
# in turns over $runs rounds as in best_pair, and the largest peak resident set
# in kB of the program's runs. Both run under /usr/bin/time, so that its own
# cost is in both times alike. Usage: median_pair REFERENCE... -- PROGRAM...
# Prints "REFERENCE_TIME PROGRAM_TIME PROGRAM_PEAK_KB".
median_pair() {
  local reference=() program=() times=() rss=0 start end kb
  local peak_file
  peak_file=$(mktemp)
  while [ "$1" != "--" ]; do reference+=("$1"); shift; done
  shift
  program=("$@")
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$peak_file" "${reference[@]}" </dev/null >/dev/null
    end=$(date +%s%N)
    times+=("r $((end - start))")
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$peak_file" "${program[@]}" </dev/null >/dev/null
    end=$(date +%s%N)
    times+=("p $((end - start))")
    kb=$(tail -n 1 "$peak_file")
    if [ "$kb" -gt "$rss" ]; then rss=$kb; fi
  done
  rm -f "$peak_file"
  printf '%s\n' "${times[@]}" | sort -k1,1 -k2,2n | awk -v rss="$rss" '
    { t[$1, ++n[$1]] = $2 }
    function median(k) {
      return n[k] % 2 ? t[k, (n[k] + 1) / 2] : (t[k, n[k] / 2] + t[k, n[k] / 2 + 1]) / 2
    }
    END { printf "%.4f %.4f %d\n", median("r") / 1e9, median("p") / 1e9, rss }'
}
