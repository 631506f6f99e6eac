#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz) and runs each one over a copy of its
# seed corpus, so that the seeds kept in fuzz/corpus never change.
#
#   fuzz/run.sh short           a fixed number of runs per target, for CI
#   fuzz/run.sh long SECONDS    SECONDS of fuzzing per target
#
# Either way it prints one line of figures per target and exits non-zero when
# any target reports a finding; the input that found it is kept under
# <build>/findings/<target>/ (replay it with <build>/bin/fuzz_<target> FILE).
# FUZZ_BUILD_DIR builds somewhere else than the preset's build/fuzz.
# Needs no standard input and no terminal.
set -euo pipefail
exec </dev/null
cd "$(dirname "$0")/.."

usage() {
  echo "usage: fuzz/run.sh short | fuzz/run.sh long SECONDS" >&2
  exit 2
}

mode=${1:-}
case "$mode" in
short) [ $# -eq 1 ] || usage ;;
long) [ $# -eq 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage ;;
*) usage ;;
esac

if [ -n "${FUZZ_BUILD_DIR:-}" ]; then
  build=$FUZZ_BUILD_DIR
  cmake --preset fuzz -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)"
else
  build=build/fuzz
  cmake --workflow --preset fuzz
fi

# Per target: runs in the short mode, and the longest input. The scanner
# stretches its inputs to 64 KiB and more, cancella's negative counts can
# repeat the list once per number word, and every run of the index maps the
# pages of its tables and blocks, so those take fewer or smaller inputs; the
# short runs take about two minutes in all.
targets=(readers scanner split fixed2 integers cancella index)
declare -A runs=([readers]=200000 [scanner]=20000 [split]=200000 [fixed2]=200000 [integers]=100000 [cancella]=100000 [index]=10000)
declare -A maxLen=([readers]=4096 [scanner]=4096 [split]=4096 [fixed2]=32 [integers]=1024 [cancella]=1024 [index]=4096)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

figure() { sed -n "s/^stat::$1: *//p" "$2" | tail -n 1; }

failed=()
for target in "${targets[@]}"; do
  binary=$build/bin/fuzz_$target
  if [ ! -x "$binary" ]; then
    echo "== fuzz_$target: $binary was not built (fuzz/CMakeLists.txt has no such target?)"
    exit 1
  fi
  corpus=$work/$target/corpus
  mkdir -p "$corpus" "$work/$target/artifacts"
  cp -R "fuzz/corpus/$target/." "$corpus/"
  options=(-max_len="${maxLen[$target]}" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1
    -artifact_prefix="$work/$target/artifacts/")
  if [ "$mode" = short ]; then
    options+=(-runs="${runs[$target]}")
  else
    options+=(-max_total_time="$2")
  fi
  log=$work/$target/log
  status=0
  "$binary" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?

  executed=$(figure number_of_executed_units "$log")
  perSecond=$(figure average_exec_per_sec "$log")
  added=$(figure new_units_added "$log")
  rss=$(figure peak_rss_mb "$log")
  echo "== fuzz_$target: ${executed:-?} runs, ${perSecond:-?} runs/s, ${added:-?} new inputs," \
    "peak RSS ${rss:-?} MB, status $status"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    kept=$build/findings/$target
    mkdir -p "$kept"
    grep -E 'property broken|ERROR|SUMMARY|runtime error' "$log" | head -n 20 || true
    for artifact in "$work/$target/artifacts"/*; do
      [ -f "$artifact" ] || continue
      cp "$artifact" "$kept/"
      echo "   input ($(wc -c <"$artifact") bytes) kept as $kept/$(basename "$artifact"):"
      od -An -tx1 -v "$artifact" | head -n 8
    done
    tail -n 40 "$log" >"$kept/log-tail.txt"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "== fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "== fuzzing found nothing"
