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

# Peak resident set size in kB of one run.
peak() {
  /usr/bin/time -v "$@" 2>&1 </dev/null >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}
