#!/usr/bin/env bash
# The packaging check, run by CI after the tests on a configured and built
# tree: builds the Debian package there with cpack, shows its control data and
# contents, runs lintian on it, runs every program from the unpacked package
# and from a `cmake --install --strip` prefix on an example and through the
# installed esempi.sh, checks with readelf that each program is hardened (PIE,
# full RELRO, BIND_NOW, stack protector, fortified calls), builds a program
# against both installed copies of console (packaging/consumer with
# find_package, a shared object that links console included, and a plain
# compiler command with the flags of pkg-config) and against its sources
# (packaging/subproject, with add_subdirectory and with FetchContent of a
# clean copy, GoogleTest out of reach), renders every manual page, and makes
# the package twice more from the same commit in two other folders, which must
# give the same bytes.
#
#   bash packaging/check.sh build/default
#
# Needs cmake/cpack, dpkg-deb and dpkg-shlibdeps (dpkg-dev), lintian, git,
# readelf (binutils), pkg-config, groff (groff-base, which man-db pulls in),
# man (man-db) and gzip; file is used when present. The two extra packages are built in the
# temporary directory, with the configuration of the tree given, its tests
# off. Runs with no standard input and no terminal; exits non-zero on any
# failure.
set -euo pipefail
exec </dev/null
export LC_ALL=C.UTF-8

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "usage: bash packaging/check.sh <configured build dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Where the build puts things under a prefix (GNUInstallDirs as configured;
# the folders under DATAROOTDIR are cached empty when left at their default).
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cached CMAKE_INSTALL_LIBDIR)
multiarch=$(cached CMAKE_LIBRARY_ARCHITECTURE)
includedir=$(cached CMAKE_INSTALL_INCLUDEDIR)
datarootdir=$(cached CMAKE_INSTALL_DATAROOTDIR)
datarootdir=${datarootdir:-share}
docdir=$(cached CMAKE_INSTALL_DOCDIR)
docdir=${docdir:-$datarootdir/doc/console-programmi}
mandir=$(cached CMAKE_INSTALL_MANDIR)
mandir=${mandir:-$datarootdir/man}
compiler=$(cached CMAKE_CXX_COMPILER)

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
section() { printf '\n== %s\n' "$*"; }

# Every program must be in the package, less those that the build leaves out
# on purpose (CONSOLE_LEAVE_OUT, a list); a program that the build does not
# know means a stale configure.
leftOut=";$(cached CONSOLE_LEAVE_OUT);"
programs=()
for program in cifre andamento indicerighe prepagata cancellazioni; do
  if [[ $leftOut == *";$program;"* ]]; then
    echo "note: $program is left out of this build (CONSOLE_LEAVE_OUT)"
    continue
  fi
  programs+=("$program")
  [ -f "$top/man/$program.1" ] || fail "$program has no manual page man/$program.1"
done
echo "programs: ${programs[*]}"

# Normally already built; this only brings what gets installed up to date.
section "build of what gets installed ($build)"
if ! cmake --build "$build" --parallel "$(nproc)" --target console manpages "${programs[@]}" >"$scratch/build.log" 2>&1; then
  tail -n 60 "$scratch/build.log"
  echo "FAIL: cannot build ${programs[*]} in $build (a program added since the last configure? configure again)"
  exit 1
fi

section "cpack -G DEB"
(cd "$build" && cpack -G DEB) | tee "$scratch/cpack.log"
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$scratch/cpack.log")
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "FAIL: cpack named no package"
  exit 1
fi

section "dpkg-deb -I $(basename "$deb")"
dpkg-deb -I "$deb"
section "dpkg-deb -c $(basename "$deb")"
dpkg-deb -c "$deb"

field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ "$(field Package)" = console-programmi ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is '$version'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# The libc and libstdc++ dependencies come from dpkg-shlibdeps; without them
# it did not run.
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
for library in libc6 libstdc++6; do
  grep -qxF "$library" <<<"$depends" || fail "Depends lacks $library: '$(field Depends)'"
done

# Errors and warnings fail; the informational and pedantic tags are shown.
section "lintian $(basename "$deb")"
if ! command -v lintian >/dev/null; then
  fail "no lintian here (apt-get install lintian)"
elif lintian --fail-on error,warning --display-info --pedantic "$deb" 2>"$scratch/lintian.err"; then
  echo "ok: lintian reports no error and no warning"
else
  cat "$scratch/lintian.err"
  fail "lintian reports errors or warnings on $(basename "$deb")"
fi

# Installable as it stands: apt resolves its dependencies (a simulation only).
if command -v apt-get >/dev/null; then
  apt-get -s -q install "$deb" >"$scratch/apt.log" 2>&1 || {
    cat "$scratch/apt.log"
    fail "apt-get cannot install $(basename "$deb")"
  }
fi

# The fixtures of the examples, the same as the manual pages show.
examples=$scratch/examples
mkdir -p "$examples"
printf 'il gatto e il cane\n\nIl cane dorme.\n' >"$examples/testo.txt"
printf '? cane\n? topo\ncerca il\n' >"$examples/richieste.txt"
printf 'uno 2 due tre quattro\n' >"$examples/parole.txt"
printf 'a b 50 c 30 c 500 c -5 x e\n' >"$examples/sessione.txt"

# check_run LABEL STATUS STDOUT STDIN COMMAND...: runs COMMAND in the examples
# folder and compares its standard output byte for byte; standard error must
# stay empty.
check_run() {
  local label=$1 status=$2 expected=$3 input=$4
  shift 4
  local got=0 before=$failures
  (cd "$examples" && "$@") <"$input" >"$scratch/stdout" 2>"$scratch/stderr" || got=$?
  if ! printf '%s' "$expected" | cmp -s - "$scratch/stdout"; then
    fail "$label: unexpected output"
    diff <(printf '%s' "$expected" | cat -A) <(cat -A "$scratch/stdout") || true
  fi
  [ "$got" -eq "$status" ] || fail "$label: status $got, expected $status"
  [ ! -s "$scratch/stderr" ] || fail "$label: wrote to standard error: $(head -c 200 "$scratch/stderr")"
  [ "$failures" -ne "$before" ] || echo "ok: $label"
}

# run_programs BINDIR WHERE: each present program on its example.
run_programs() {
  local bin=$1 where=$2 program
  for program in "${programs[@]}"; do
    if [ ! -x "$bin/$program" ]; then
      fail "$where: $program is missing from $bin"
      continue
    fi
    case $program in
    cifre)
      check_run "$where: cifre 2024-01-06" 0 $'[3 1 2 0 1 0 1 0 0 0] 6 15\n' /dev/null "$bin/cifre" 2024-01-06
      check_run "$where: cifre" 1 $'manca argomento\n' /dev/null "$bin/cifre"
      ;;
    andamento)
      check_run "$where: andamento" 0 $'++-+-+ \nsomma:31\n' /dev/null "$bin/andamento"
      ;;
    indicerighe)
      check_run "$where: indicerighe testo.txt < richieste.txt" 0 $'RICERCHE\nparola: cane\nrighe [1 3]\nparola: topo\nrighe []\nrichiesta non valida: cerca il\nTESTO\nIl: [3]\ncane: [1 3]\ndorme.: [3]\ne: [1]\ngatto: [1]\nil: [1 1]\n' \
        "$examples/richieste.txt" "$bin/indicerighe" testo.txt
      ;;
    prepagata)
      check_run "$where: prepagata < sessione.txt" 0 $'a. saldo\nb. ricarica\nc. prelievo\ne. esci\ncarta n. 1709, saldo 100.00\ncarta n. 1709, saldo 150.00\ncarta n. 1709, saldo 120.00\nsaldo insufficiente\nimporto non valido\nopzione non valida\narrivederci\n' \
        "$examples/sessione.txt" "$bin/prepagata"
      ;;
    cancellazioni)
      check_run "$where: cancellazioni parole.txt" 0 $'[uno 2 due tre quattro]\n[uno quattro]\n' /dev/null "$bin/cancellazioni" parole.txt
      ;;
    esac
  done
}

# check_tree PREFIX WHERE: what an installation must hold besides the programs.
check_tree() {
  local prefix=$1 where=$2 program
  for program in "${programs[@]}"; do
    local page=$prefix/$mandir/man1/$program.1.gz
    if [ ! -f "$page" ]; then
      fail "$where: no manual page $page"
    elif ! gzip -dc "$page" | cmp -s - "$build/man/pages/$program.1"; then
      fail "$where: $page is not man/$program.1 as the build writes it"
    elif ! gzip -dc "$page" | head -n 1 | grep -qF "\"console-programmi $version\""; then
      fail "$where: the .TH line of $page does not give the version $version"
    elif command -v lexgrog >/dev/null && ! lexgrog "$page" >/dev/null; then
      fail "$where: whatis and apropos find no NOME line in $page"
    fi
  done
  [ -f "$prefix/$docdir/README.md" ] || fail "$where: no $docdir/README.md"
  [ -d "$prefix/$docdir/esempi" ] || fail "$where: no $docdir/esempi"
  [ -x "$prefix/$docdir/esempi/esempi.sh" ] || fail "$where: $docdir/esempi/esempi.sh is not executable"
  grep -qF 'Permission is hereby granted' "$prefix/$docdir/copyright" 2>/dev/null ||
    fail "$where: no licence in $docdir/copyright"
  gzip -t "$prefix/$docdir/changelog.gz" 2>/dev/null || fail "$where: no $docdir/changelog.gz"
  [ -f "$prefix/$docdir/console.md" ] || fail "$where: no $docdir/console.md"
  [ -f "$prefix/$includedir/console/console.h" ] || fail "$where: no $includedir/console/console.h"
  [ -f "$prefix/$includedir/console/version.h" ] || fail "$where: no $includedir/console/version.h"
  [ -f "$prefix/$libdir/libconsole.a" ] || fail "$where: no $libdir/libconsole.a"
  [ -f "$prefix/$libdir/cmake/console/consoleConfig.cmake" ] || fail "$where: no $libdir/cmake/console/consoleConfig.cmake"
  [ -f "$prefix/$libdir/pkgconfig/console.pc" ] || fail "$where: no $libdir/pkgconfig/console.pc"
  # The exported package must stand on its own, pointing nowhere into the tree
  # it was built from.
  if grep -rlF -e "$top" -e "$build" "$prefix/$libdir/cmake/console" "$prefix/$libdir/pkgconfig"; then
    fail "$where: the exported CMake or pkg-config files name the source or build tree"
  fi
}

# check_stripped BINDIR LIBDIR WHERE: no debug information and no .comment
# in the programs or in the members of the library.
check_stripped() {
  local bin=$1 lib=$2 where=$3 program sections
  for program in "${programs[@]}"; do
    [ -e "$bin/$program" ] || continue
    sections=$(readelf -SW "$bin/$program" | { grep -oE '\.(comment|debug_[a-z_]+|symtab)\b' || true; } |
      sort -u | tr '\n' ' ')
    [ -z "$sections" ] || fail "$where: $program keeps $sections"
  done
  sections=$(readelf -SW "$lib/libconsole.a" | { grep -oE '\.(comment|debug_[a-z_]+)\b' || true; } |
    sort -u | tr '\n' ' ')
  [ -z "$sections" ] || fail "$where: libconsole.a keeps $sections"
}

# check_examples BINDIR DOCDIR WHERE: the installed esempi.sh on the installed
# programs, given as an argument and found on PATH; a wrong argument gets the
# usage line and status 2.
check_examples() {
  local bin=$1 script=$2/esempi/esempi.sh where=$3 status
  if "$script" "$bin" >"$scratch/esempi.log" 2>&1; then
    echo "ok: $where: esempi.sh $bin"
  else
    cat "$scratch/esempi.log"
    fail "$where: esempi.sh $bin"
  fi
  if PATH="$bin:$PATH" "$script" >"$scratch/esempi.log" 2>&1; then
    echo "ok: $where: esempi.sh with the programs on PATH"
  else
    cat "$scratch/esempi.log"
    fail "$where: esempi.sh with the programs on PATH"
  fi
  status=0
  "$script" "$bin" altro >"$scratch/esempi.log" 2>&1 || status=$?
  if [ "$status" -ne 2 ] || ! grep -q '^uso: esempi.sh ' "$scratch/esempi.log"; then
    cat "$scratch/esempi.log"
    fail "$where: esempi.sh with two arguments: status $status, no usage line"
  fi
}

# check_consumer PREFIX WHERE: configures, builds and runs packaging/consumer
# against the console installed under PREFIX.
check_consumer() {
  local prefix=$1 where=$2 dir
  dir=$scratch/consumer-$(echo "$where" | tr -c 'a-z0-9\n' '-')
  if ! cmake -S "$top/packaging/consumer" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    ${compiler:+-DCMAKE_CXX_COMPILER="$compiler"} >"$dir.log" 2>&1 ||
    ! cmake --build "$dir" >>"$dir.log" 2>&1; then
    cat "$dir.log"
    fail "$where: the consumer does not build against $prefix"
    return 0
  fi
  local found
  found=$(sed -n 's/^console_DIR:[A-Z]*=//p' "$dir/CMakeCache.txt")
  [ "$found" = "$prefix/$libdir/cmake/console" ] || fail "$where: find_package(console) took $found"
  check_run "$where: consumatore" 0 "$consumer_output" /dev/null "$dir/consumatore"
  # The same library linked into a shared object, which a program calls.
  check_run "$where: consumatore_condiviso (console in libsaluti.so)" 0 $'saluti a [uno due] 3\nfine: 3\n' \
    /dev/null "$dir/consumatore_condiviso"
  echo "$where: consumer and shared object built against $found and ran"
}

# check_hardening BINDIR WHERE: every program is a position-independent
# executable with full RELRO and immediate binding, and uses the stack
# protector; in an optimised build, the programs whose code has calls that
# _FORTIFY_SOURCE checks at run time import the checked (_chk) forms.
check_hardening() {
  local bin=$1 where=$2 program
  local build_type
  build_type=$(cached CMAKE_BUILD_TYPE)
  for program in "${programs[@]}"; do
    local file=$bin/$program before=$failures
    [ -e "$file" ] || continue
    readelf -hW "$file" >"$scratch/header"
    readelf -lW "$file" >"$scratch/segments"
    readelf -dW "$file" >"$scratch/dynamic"
    readelf --dyn-syms -W "$file" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u >"$scratch/imports"
    grep -q 'Type: *DYN' "$scratch/header" && grep -q 'FLAGS_1.*PIE' "$scratch/dynamic" ||
      fail "$where: $program is not a position-independent executable"
    grep -q GNU_RELRO "$scratch/segments" || fail "$where: $program has no RELRO segment"
    grep -Eq '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' "$scratch/dynamic" ||
      fail "$where: $program is not linked with -z now (partial RELRO only)"
    grep -qx __stack_chk_fail "$scratch/imports" || fail "$where: $program has no stack protector"
    local checked
    checked=$(grep '_chk$' "$scratch/imports" | grep -vx __stack_chk_fail | paste -sd ' ' || true)
    case $build_type in
    Release | RelWithDebInfo | MinSizeRel)
      # The two that scan files link console's FileScanner, whose buffer
      # copies have a size known only at run time into a buffer of known size.
      # The other three have no such call: each of theirs is checked when
      # compiled, or goes where no size is known.
      case $program in
      indicerighe | cancellazioni)
        [ -n "$checked" ] || fail "$where: $program imports no checked (_chk) function: not fortified"
        ;;
      esac
      ;;
    *) checked="${checked:-none} (build type '$build_type' is not optimised: no _FORTIFY_SOURCE)" ;;
    esac
    [ "$failures" -ne "$before" ] ||
      echo "ok: $where: $program: PIE, full RELRO, BIND_NOW, stack protector; checked: ${checked:-none}"
  done
}

# What packaging/consumer/consumatore.cpp prints, the version from the
# installed console/version.h included.
consumer_output=$'parole: [uno due tre]\ncarta n. 1709, saldo 100.50\n'"console $version"$'\n'

# check_pkgconfig PREFIX WHERE: builds consumatore.cpp with one compiler
# command and the flags that pkg-config gives for the console.pc under PREFIX,
# and no other, and runs it.
check_pkgconfig() {
  local prefix=$1 where=$2 dir flags
  dir=$scratch/pkgconfig-$(echo "$where" | tr -c 'a-z0-9\n' '-')
  mkdir -p "$dir"
  # Only this console.pc: not one that the system may have too.
  export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
  local found
  found=$(pkg-config --modversion console 2>&1) || found="none ($found)"
  [ "$found" = "$version" ] || fail "$where: pkg-config finds console $found, not $version"
  if ! flags=$(pkg-config --cflags --libs console 2>&1) ||
    ! ${compiler:-c++} -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror "$top/packaging/consumer/consumatore.cpp" \
      $flags -o "$dir/consumatore" >"$dir.log" 2>&1; then
    cat "$dir.log"
    fail "$where: c++ consumatore.cpp \$(pkg-config --cflags --libs console) fails: $flags"
  else
    check_run "$where: consumatore built with the flags of pkg-config ($flags)" 0 "$consumer_output" /dev/null \
      "$dir/consumatore"
  fi
  unset PKG_CONFIG_LIBDIR
}

# check_subproject HOW: packaging/subproject builds consumatore.cpp and the
# shared object with console from a clean copy of the sources (the tracked files of the work tree
# and the new ones not ignored), by add_subdirectory or by FetchContent. The
# copy must bring console::console and nothing else, and ask for nothing: no
# package (GoogleTest is out of reach, and a request for it fails), no program,
# no install rule, no test, no package of its own.
check_subproject() {
  local how=$1 dir=$scratch/subproject-$1 source
  case $how in
  add_subdirectory)
    source=$scratch/sources/console
    set -- -DCONSOLE_SOURCE_COPY="$source"
    ;;
  FetchContent)
    source=$dir/_deps/console-src
    set -- -DCONSOLE_ARCHIVE="$scratch/sources.tar.gz"
    ;;
  esac
  if ! cmake -S "$top/packaging/subproject" -B "$dir" "$@" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON ${compiler:+-DCMAKE_CXX_COMPILER="$compiler"} \
    --trace-redirect="$dir.trace" >"$dir.log" 2>&1 ||
    ! cmake --build "$dir" --parallel "$(nproc)" >>"$dir.log" 2>&1; then
    cat "$dir.log"
    fail "$how: packaging/subproject does not build with console from its sources"
    return 0
  fi
  # Each command of the sources' own CMake files, as the trace shows it.
  local commands asked
  commands=$(grep -F "$source/" "$dir.trace" | sed -n "s|^$source/\([^(]*\)([0-9]*): *\(.*\)|\1: \2|p")
  [ -n "$commands" ] || fail "$how: the trace shows no command of $source"
  asked=$(grep -Ei ': (find_[a-z]+|install|enable_testing|add_test)\(|: include\((CTest|CPack|GoogleTest) ' <<<"$commands" ||
    true)
  [ -z "$asked" ] || fail "$how: the sources ask for more than a compiler: $asked"
  asked=$(grep -Ei ': (add_executable|add_library|add_custom_target)\(' <<<"$commands" |
    grep -vE ': add_library\((console STATIC |console::console ALIAS console )' || true)
  [ -z "$asked" ] || fail "$how: the sources make other targets than console: $asked"
  check_run "$how: consumatore with console from its sources" 0 "$consumer_output" /dev/null "$dir/consumatore"
  check_run "$how: consumatore_condiviso (console from its sources in libsaluti.so)" 0 \
    $'saluti a [uno due] 3\nfine: 3\n' /dev/null "$dir/consumatore_condiviso"
}

section "the package, unpacked with dpkg-deb -x"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
run_programs "$root/usr/bin" package
check_hardening "$root/usr/bin" package
check_tree "$root/usr" package
if command -v file >/dev/null; then
  for program in "${programs[@]}"; do
    [ ! -e "$root/usr/bin/$program" ] || file -b "$root/usr/bin/$program" | grep -q ', stripped' ||
      fail "package: $program is not stripped"
  done
fi
check_stripped "$root/usr/bin" "$root/usr/$libdir" package
# Debian's multiarch folder, whatever the tree was configured with.
if [ -n "$multiarch" ] && [ ! -f "$root/usr/lib/$multiarch/libconsole.a" ]; then
  fail "package: the library is not in usr/lib/$multiarch"
fi
check_examples "$root/usr/bin" "$root/usr/$docdir" package
check_consumer "$root/usr" package
check_pkgconfig "$root/usr" package

section "cmake --install --strip into a temporary prefix"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" --strip >"$scratch/install.log" || {
  cat "$scratch/install.log"
  exit 1
}
run_programs "$prefix/bin" install
check_hardening "$prefix/bin" install
check_tree "$prefix" install
check_stripped "$prefix/bin" "$prefix/$libdir" install
check_examples "$prefix/bin" "$prefix/$docdir" install
check_consumer "$prefix" install
check_pkgconfig "$prefix" install

section "console built from its sources as a part of another project"
if ! git -C "$top" rev-parse --verify -q HEAD >/dev/null; then
  fail "$top is no git checkout: no clean copy of its sources can be made"
else
  mkdir -p "$scratch/sources/console"
  # What a clone would hold, with the work tree's changes: no build folder,
  # nothing ignored, nothing deleted.
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -x -C "$scratch/sources/console"
  tar -czf "$scratch/sources.tar.gz" -C "$scratch/sources" console
  check_subproject add_subdirectory
  check_subproject FetchContent
fi

section "manual pages"
man=$(command -v man || true)
[ -n "$man" ] || echo "note: no man here (package man-db); pages rendered with groff only"
for page in "$build"/man/pages/*.1; do
  [ -e "$page" ] || continue
  before=$failures
  for device in ps utf8; do
    if ! groff -man -ww -z -T"$device" "$page" >"$scratch/groff" 2>&1 || [ -s "$scratch/groff" ]; then
      fail "groff -T$device $(basename "$page"): $(cat "$scratch/groff")"
    fi
  done
  # As man shows it, with the preprocessors that man-db adds.
  if [ -z "$man" ]; then
    :
  elif ! man --warnings=w -l "$page" >/dev/null 2>"$scratch/man" || [ -s "$scratch/man" ]; then
    fail "man -l $(basename "$page"): $(cat "$scratch/man")"
  fi
  [ "$failures" -ne "$before" ] || echo "ok: $(basename "$page") renders without warnings"
done

# Two more packages from the commit of the tree, each from its own copy in a
# folder of another name and length, one after the other, configured as the
# tree given: all must be the same bytes. The package of the tree itself is
# compared too when its work tree holds no change to a tracked file.
section "reproducibility: the package made twice more from the same commit"
if ! commit=$(git -C "$top" rev-parse --verify -q HEAD); then
  fail "$top is no git checkout: the package cannot be made again from its commit"
else
  export SOURCE_DATE_EPOCH
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct "$commit")
  type=$(cached CMAKE_BUILD_TYPE)
  configure=(-DCONSOLE_BUILD_TESTS=OFF -DCONSOLE_BUILD_BENCH=OFF -DCONSOLE_BUILD_FUZZ=OFF)
  for variable in CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER CMAKE_CXX_FLAGS "CMAKE_CXX_FLAGS_${type^^}" \
    CMAKE_EXE_LINKER_FLAGS CMAKE_TOOLCHAIN_FILE CMAKE_COMPILE_WARNING_AS_ERROR CMAKE_INSTALL_LIBDIR \
    CONSOLE_ASSERTIONS CONSOLE_PORTABLE CONSOLE_PACKAGE_MAINTAINER; do
    grep -q "^$variable:" "$build/CMakeCache.txt" && configure+=("-D$variable=$(cached "$variable")")
  done
  copies=()
  for copy in "$scratch/uno" "$scratch/seconda-copia/sorgenti"; do
    mkdir -p "$copy"
    git -C "$top" archive "$commit" | tar -x -C "$copy"
    if ! { cmake -S "$copy" -B "$copy/build" "${configure[@]}" &&
      cmake --build "$copy/build" --parallel "$(nproc)" &&
      (cd "$copy/build" && cpack -G DEB); } >"$copy.log" 2>&1; then
      tail -n 40 "$copy.log"
      fail "cannot make the package in $copy"
      continue
    fi
    copies+=("$copy/build/$(basename "$deb")")
  done
  if [ ${#copies[@]} -eq 2 ]; then
    if cmp "${copies[@]}"; then
      echo "ok: the packages made in $scratch/uno and $scratch/seconda-copia are the same bytes"
    else
      fail "two packages of $commit differ (compare them with diffoscope)"
    fi
    if [ -n "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
      echo "note: the work tree has changes; the package of $build is not compared"
    elif cmp "$deb" "${copies[0]}"; then
      echo "ok: the package of $build is the same bytes"
    else
      fail "the package of $build differs from the one made from $commit"
    fi
  fi
fi

if [ "$failures" -ne 0 ]; then
  printf '\npackaging: %d failure(s)\n' "$failures"
  exit 1
fi
printf '\npackaging: all checks passed\n'
