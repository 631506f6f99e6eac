#!/usr/bin/env bash
# Peak memory of cancellazioni and indicerighe on a file of about 100 MB that
# is one line with no white space at all. The scanner holds at most 64 KiB of
# the file, and the piece never fits, so each run must stay near the process's
# own baseline (the same program on a one-word file, also shown) instead of
# growing with the file.
#
# Usage (from anywhere):  bash bench/scanner_memory.sh [BIN_DIR]
#
# BIN_DIR holds the built programs; without it they are built as
# bench/common.sh says. The file goes to $DATA (default
# $DATA_DIR/una_riga.txt, $MEGABYTES MB, default 100) and is made again only
# when its size is not the one asked for.
set -euo pipefail
. "$(dirname "$0")/common.sh"

data=${DATA:-$data_dir/una_riga.txt}
bytes=$((${MEGABYTES:-100} * 1000 * 1000))

if [ $# -ge 1 ]; then
  bin=$1
else
  bench_build cancellazioni indicerighe
  bin=$build/bin
fi

if [ "$(stat -c %s "$data" 2>/dev/null || echo 0)" != "$bytes" ]; then
  head -c "$bytes" /dev/zero | tr '\0' 'x' >"$data"
fi
small=$(mktemp /tmp/scanner_memory.small.XXXXXX)
trap 'rm -f "$small"' EXIT
printf 'x\n' >"$small"

# Peak resident set size in kB of one run with stdin from /dev/null; the
# output must be `expected`, or the figure would be of some other run.
peak() {
  local expected=$1 out report
  shift
  report=$(mktemp /tmp/scanner_memory.time.XXXXXX)
  out=$(/usr/bin/time -v -o "$report" "$@" </dev/null)
  if [ "$out" != "$expected" ]; then
    printf 'unexpected output from %s:\n%s\n' "$*" "$out" >&2
    exit 1
  fi
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$report"
  rm -f "$report"
}

cat "$data" >/dev/null # into the page cache, for both programs alike
printf 'file: %s, %d bytes, one line, no white space\n' "$data" "$(stat -c %s "$data")"
printf '%-14s %14s %20s %12s\n' program "peak RSS (kB)" "one-word file (kB)" difference
for program in cancellazioni indicerighe; do
  case $program in
  cancellazioni) big_out=$'[]\n[]' small_out=$'[x]\n[x]' ;;
  indicerighe) big_out=$'RICERCHE\nTESTO' small_out=$'RICERCHE\nTESTO\nx: [1]' ;;
  esac
  big=$(peak "$big_out" "$bin/$program" "$data")
  base=$(peak "$small_out" "$bin/$program" "$small")
  printf '%-14s %14d %20d %12d\n' "$program" "$big" "$base" $((big - base))
done
