# Sourced by the bench scripts, after `set -euo pipefail`: where things are,
# how the programs are built, where the texts go, and how many runs a time is
# the best of; then the timing and peak-memory helpers of timing.sh.
#
#   $BUILD_DIR  the build of the preset bench (Release, no assertions), shared
#               by the scripts (default /tmp/build-console-bench)
#   $DATA_DIR   the generated texts, made again only when missing (default
#               /tmp/console-bench)
#   $RUNS       runs that each time is the best of (default 5)

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
runs=${RUNS:-5}
build=${BUILD_DIR:-/tmp/build-console-bench}
data_dir=${DATA_DIR:-/tmp/console-bench}
mkdir -p "$data_dir"

# bench_build [-DNAME=VALUE]... TARGET...: configures $build with the preset
# bench and the settings given, and builds the targets; the log goes to
# $build.log and is shown only when a step fails. Every script measures the
# same optimised build, with none of the checks of the developers' presets.
bench_build() {
  local settings=() targets=()
  for argument in "$@"; do
    case $argument in
    -D*) settings+=("$argument") ;;
    *) targets+=("$argument") ;;
    esac
  done
  if ! (cd "$root" && cmake --preset bench -B "$build" "${settings[@]}" &&
    cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}") >"$build.log" 2>&1; then
    cat "$build.log" >&2
    echo "bench: cannot build ${targets[*]} (log: $build.log)" >&2
    exit 1
  fi
}

# gen MODE OUTPUT... [SIZE]: a text from bench/gen.py, made when the first
# output is missing or empty.
gen() {
  [ -s "$2" ] || python3 "$here/gen.py" "$@"
}

. "$here/timing.sh"
