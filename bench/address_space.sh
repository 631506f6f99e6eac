#!/usr/bin/env bash
# Finds, by bisection, the smallest address space limit (prlimit --as, in
# MiB) under which indicerighe gives its normal output for a file, with
# empty standard input: once on all the CPUs the script may use and once on
# one (taskset -c 0), and prints the two and their ratio. The normal output
# is the one without a limit. A limit under which the run fails, hangs past
# $TIMEOUT seconds (30) or gives other bytes counts as too small.
#
# Usage:  bench/address_space.sh PATH_TO_INDICERIGHE TEXT [LOW_MIB HIGH_MIB]
set -euo pipefail

program=$1
text=$2
low=${3:-8}
high=${4:-4096}
timeout_s=${TIMEOUT:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$program" "$text" </dev/null | md5sum >"$work/normal"

# True when the run under `$2` MiB, with the CPU list `$1` ("" for all),
# gives the normal output.
fits() {
  local cpus=$1 mib=$2 pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  local sum
  sum=$(timeout "$timeout_s" "${pin[@]}" prlimit --as=$((mib * 1048576)) "$program" "$text" \
    </dev/null 2>/dev/null | md5sum) || true
  [ "$sum" = "$(cat "$work/normal")" ]
}

smallest() {
  local cpus=$1 lo=$low hi=$high
  fits "$cpus" "$hi" || { echo "none up to $hi"; return; }
  while [ $((hi - lo)) -gt 1 ]; do
    local mid=$(((lo + hi) / 2))
    if fits "$cpus" "$mid"; then hi=$mid; else lo=$mid; fi
  done
  echo "$hi"
}

all=$(smallest "")
one=$(smallest 0)
echo "all CPUs ($(nproc)): $all MiB"
echo "one CPU: $one MiB"
awk -v a="$all" -v o="$one" 'BEGIN { if (o > 0) printf "ratio: %.2f\n", a / o }'
