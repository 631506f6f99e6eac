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
