#!/usr/bin/env bash
# Times indicerighe on input made to hurt its word index, each against a
# reference in the same run, with empty standard input and output to
# /dev/null:
#   - 200,000 distinct 8-byte words that all want one slot under the unkeyed
#     hash the index once used, against 200,000 distinct random 8-byte words;
#   - a build whose hash gives every word the same value (built with the
#     tests), against the real build, on the random words.
# Prints the times, their ratios and the goals.
#
# Usage (from anywhere):  bench/indicerighe_hostile.sh
#
# The two programs are built as bench/common.sh says, the one-value build
# with the tests, whose part it is; the texts (2 MB each) go to $DATA_DIR and
# are made again only when missing. $RUNS sets how many runs each time is the
# best of (5).
set -euo pipefail
. "$(dirname "$0")/common.sh"

crafted=$data_dir/ostili.txt
plain=$data_dir/casuali.txt

bench_build -DCONSOLE_BUILD_TESTS=ON indicerighe indicerighe_degenerate_hash
program=$build/bin/indicerighe
degenerate=$build/tests/indicerighe_degenerate_hash

[ -s "$crafted" ] && [ -s "$plain" ] || python3 "$here/gen.py" hostile "$crafted" "$plain"

# Both programs must give the same report, whatever their hash.
cmp <("$program" "$plain" </dev/null) <("$degenerate" "$plain" </dev/null)

read -r plain_time crafted_time < <(best_pair "$program" "$plain" -- "$program" "$crafted")
read -r normal_time degenerate_time < <(best_pair "$program" "$plain" -- "$degenerate" "$plain")
awk -v p="$plain_time" -v c="$crafted_time" -v n="$normal_time" -v d="$degenerate_time" -v runs="$runs" 'BEGIN {
  printf "crafted words (%s)\n", "200,000 distinct, one slot under the old hash"
  printf "  random words     %.4f s (best of %d)\n", p, runs
  printf "  crafted words    %.4f s\n", c
  printf "  ratio            %.2f (goal: at most 3)\n", c / p
  printf "every word hashed to one value (test build), on the random words\n"
  printf "  real build       %.4f s (best of %d)\n", n, runs
  printf "  one-value build  %.4f s\n", d
  printf "  ratio            %.2f (goal: at most 10)\n", d / n
}'
