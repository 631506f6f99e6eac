#!/usr/bin/env bash
# Cross-builds the programs and all their tests for one Debian architecture
# and runs the whole CTest suite for it: under qemu-user, or for i386 on an
# x86-64 host on the kernel itself. Installs Debian's cross compiler, qemu-user
# and the GoogleTest sources when they are missing (as root, like CI).
#
#   bash packaging/cross.sh ARCH [--without PROGRAM]...
#
# ARCH is arm64, armhf, i386, mips64el, ppc64el, riscv64 or s390x; the build
# goes to build/cross-ARCH. --without leaves a program out, with its tests, for
# a target where it does not build yet: the run says so at its start and in its
# last line. A program that fails to build without it fails the run.
# $JOBS sets how many compilers and tests run at once (default: the CPUs this
# may use).
set -euo pipefail
exec </dev/null
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

usage() {
  echo "usage: bash packaging/cross.sh ARCH [--without PROGRAM]..." >&2
  echo "ARCH: arm64 armhf i386 mips64el ppc64el riscv64 s390x" >&2
  exit 2
}
[ $# -ge 1 ] || usage
arch=$1
shift
without=()
while [ $# -gt 0 ]; do
  case $1 in
  --without)
    [ $# -ge 2 ] || usage
    without+=("$2")
    shift 2
    ;;
  *) usage ;;
  esac
done

# The same names as cmake/debian-cross.cmake.
case $arch in
arm64) triplet=aarch64-linux-gnu qemu=aarch64 ;;
armhf) triplet=arm-linux-gnueabihf qemu=arm ;;
i386) triplet=i686-linux-gnu qemu=i386 ;;
mips64el) triplet=mips64el-linux-gnuabi64 qemu=mips64el ;;
ppc64el) triplet=powerpc64le-linux-gnu qemu=ppc64le ;;
riscv64) triplet=riscv64-linux-gnu qemu=riscv64 ;;
s390x) triplet=s390x-linux-gnu qemu=s390x ;;
*) usage ;;
esac
# i386 runs on this kernel, never under qemu-i386: besides meeting the 32-bit
# system calls it has in use, qemu-i386 hangs any program that starts a
# thread (a ten-line std::thread program too), which is the emulator's fault.
native=false
[ "$arch" = i386 ] && [ "$(uname -m)" = x86_64 ] && native=true

started=$SECONDS
elapsed() { printf '%dm%02ds' $(((SECONDS - $1) / 60)) $(((SECONDS - $1) % 60)); }

needed=(cmake make googletest "g++-$triplet")
$native || needed+=(qemu-user)
missing=()
for package in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
fi

if [ ${#without[@]} -gt 0 ]; then
  echo "== WARNING: left out of the $arch build and its tests: ${without[*]}"
fi
leaveOut=$(IFS=';' && echo "${without[*]}")

build=$top/build/cross-$arch
mkdir -p "$build"
echo "== configure $build"
# The preset cross holds the flags and the toolchain file; it names the
# architecture and its build folder after $CONSOLE_CROSS_ARCH.
(cd "$top" && CONSOLE_CROSS_ARCH=$arch cmake --preset cross -B "$build" \
  -DCONSOLE_LEAVE_OUT="$leaveOut") >"$build/cross-configure.log" 2>&1 || {
  cat "$build/cross-configure.log"
  echo "== $arch: FAILED to configure"
  exit 1
}

echo "== build ($triplet-g++, $jobs jobs)"
buildStart=$SECONDS
if ! cmake --build "$build" --parallel "$jobs" >"$build/cross-build.log" 2>&1; then
  grep -E 'error|Error' "$build/cross-build.log" | head -n 40
  echo "(the whole log: $build/cross-build.log)"
  echo "== $arch: FAILED to build; a program that cannot be built yet can be left out with --without"
  exit 1
fi
echo "   built in $(elapsed $buildStart)"

if $native; then
  # A kernel without 32-bit support fails here rather than in every test.
  "$build/bin/andamento" >/dev/null || {
    echo "== $arch: FAILED: this kernel does not run i386 programs"
    exit 1
  }
  how="on this kernel"
else
  how="under qemu-$qemu"
fi

echo "== tests $how"
testStart=$SECONDS
status=0
ctest --test-dir "$build" --parallel "$jobs" --output-on-failure --no-tests=error \
  | tee "$build/cross-test.log" || status=1
summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$build/cross-test.log" || echo "no test summary")
skipped=$(grep -c '\*\*\*Skipped' "$build/cross-test.log" || true)
note=""
[ ${#without[@]} -gt 0 ] && note=", LEFT OUT: ${without[*]}"
echo "== $arch $how: $summary, $skipped skipped; tests $(elapsed $testStart), all $(elapsed $started)$note"
exit $status
