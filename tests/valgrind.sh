#!/usr/bin/env bash
# Runs the end-to-end tests with every program started through valgrind's
# memcheck (full leak check), then the console unit tests under it, and fails
# if valgrind reports an error or a leak in any run. The end-to-end tests
# include each program's shipped example and the fault tests.
#
# Usage (from anywhere):  bash tests/valgrind.sh [BUILD_DIR]
#
# BUILD_DIR is a build of the default preset with its tests (default
# build/default); it is configured and built when its test programs are
# missing. $JOBS sets how many tests run at once (default 4).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
jobs=${JOBS:-4}

if [ ! -x "$build/tests/e2e_faults" ]; then
  (cd "$root" && cmake --preset default -B "$build" >/dev/null && cmake --build "$build" -j"$jobs" >/dev/null)
fi

logs=$(mktemp -d /tmp/valgrind.XXXXXX)
trap 'rm -rf "$logs"' EXIT

# Exit code 99 also makes any test that looks at the status fail. A shell that
# a test starts is not run under valgrind: it starts the program with the
# wrapper's words itself. Children are followed, but not the system's tools.
memcheck="valgrind --leak-check=full --error-exitcode=99 --log-file=$logs/%p.log"
memcheck+=" --trace-children=yes --trace-children-skip=/bin/*,/usr/bin/*"

status=0
echo "== end-to-end tests, every program under valgrind"
E2E_WRAPPER=$memcheck ctest --test-dir "$build" -L e2e -j"$jobs" --output-on-failure || status=1

# Not --gtest_brief: gtest then flushes stdout after each line, so a test that
# forks finds nothing in the buffer that valgrind's exit in the child (which
# flushes stdio, as exit does) could write into a pipe the test reads.
echo "== console unit tests under valgrind"
for unit in "$build"/tests/console_*_test; do
  out=$logs/$(basename "$unit").out
  if $memcheck "$unit" >"$out" 2>&1; then
    echo "$(basename "$unit"): passed"
  else
    cat "$out"
    echo "$(basename "$unit"): FAILED"
    status=1
  fi
done

checked=$(grep -l 'ERROR SUMMARY:' "$logs"/*.log | wc -l)
failed=$(grep -L 'ERROR SUMMARY: 0 errors' $(grep -l 'ERROR SUMMARY:' "$logs"/*.log) || true)
if [ -n "$failed" ]; then
  for log in $failed; do
    echo "---- $log"
    cat "$log"
  done
  echo "== valgrind found errors in $(echo "$failed" | wc -l) of $checked runs"
  exit 1
fi
echo "== valgrind: no error and no leak in $checked runs"
[ $status -eq 0 ] || echo "== but some tests failed under valgrind (above)"
exit $status
