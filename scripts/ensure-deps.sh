#!/bin/sh
# What each build needs, checked before it starts:
#   program  a C++20 compiler, make and cmake (3.20 or later); libedit for line
#            editing at the terminal (optional: without it lines are read as the
#            terminal gives them)
#   test     the program's needs, GoogleTest and GMP (the reference arithmetic);
#            groff or mandoc lets a test render the manual page, pkg-config
#            lets the library's tests build their C programs (both optional)
#   bench    the program's needs, Google Benchmark and GMP; the peers gp, ecm
#            and FLINT (optional: a benchmark beside a missing one skips it)
#   ci       the test needs, clang, groff, mandoc and pkg-config; Open MPI and
#            PARI/GP (optional: the --mpi tests and gp's check of the
#            certificates skip without them)
# As root on Debian or Ubuntu, what is missing is installed; otherwise the one
# apt-get line to run is printed, and the build stops if a required piece is
# missing. Usage: scripts/ensure-deps.sh [program|test|bench|ci]
mode=${1:-test}
case "$mode" in
  program|test|bench|ci) ;;
  *) echo "usage: $0 [program|test|bench|ci]" >&2; exit 2 ;;
esac

required=""   # packages without which the build cannot go on
optional=""   # packages that only add something
need() { required="$required $1"; }
want() { optional="$optional $1"; }

header() {  # true when the header is in a system include directory
  for dir in /usr/include /usr/local/include /usr/include/*-linux-gnu; do
    [ -f "$dir/$1" ] && return 0
  done
  return 1
}

cmake_recent() {
  command -v cmake >/dev/null 2>&1 || return 1
  version=$(cmake --version | sed -n 's/^cmake version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')
  set -- $version
  [ "${1:-0}" -gt 3 ] || { [ "${1:-0}" -eq 3 ] && [ "${2:-0}" -ge 20 ]; }
}

# The program.
compiler=${CXX:-c++}
if ! command -v "$compiler" >/dev/null 2>&1; then
  case "$compiler" in
    *clang*) need clang ;;
    *) need g++ ;;
  esac
fi
command -v make >/dev/null 2>&1 || need make
cmake_recent || need cmake
header histedit.h || want libedit-dev

case "$mode" in
  test|ci)
    header gtest/gtest.h || need libgtest-dev
    header gmp.h || need libgmp-dev
    ;;
  bench)
    header benchmark/benchmark.h || need libbenchmark-dev
    header gmp.h || need libgmp-dev
    ;;
esac
case "$mode" in
  test) command -v groff >/dev/null 2>&1 || command -v mandoc >/dev/null 2>&1 || want groff-base
        command -v pkg-config >/dev/null 2>&1 || want pkg-config ;;
  bench)
    # The peers the benchmarks time beside ours; each is skipped when absent.
    command -v gp >/dev/null 2>&1 || want pari-gp
    command -v ecm >/dev/null 2>&1 || want gmp-ecm
    header flint/fmpz.h || want libflint-dev
    ;;
  ci)
    command -v clang++ >/dev/null 2>&1 || need clang
    command -v groff >/dev/null 2>&1 || need groff-base
    command -v mandoc >/dev/null 2>&1 || need mandoc
    command -v pkg-config >/dev/null 2>&1 || need pkg-config
    command -v mpirun >/dev/null 2>&1 || want openmpi-bin
    command -v mpicxx >/dev/null 2>&1 || want libopenmpi-dev
    command -v gp >/dev/null 2>&1 || want pari-gp
    ;;
esac

missing="$required$optional"
[ -z "$missing" ] && exit 0

# The optional packages are installed apart from the required ones, so that
# one that cannot be had (a mirror without it, a name this release lacks)
# only costs the tests it serves, which then skip.
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing"
  apt-get update -qq || echo "apt-get update failed; trying with the package lists at hand" >&2
  if [ -n "$required" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $required || exit 1
  fi
  if [ -n "$optional" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $optional ||
      echo "Could not install the optional:$optional (what needs them is skipped)" >&2
  fi
  exit 0
fi

if [ -n "$required" ]; then
  echo "Missing for '$mode':$required" >&2
  [ -n "$optional" ] && echo "Also useful:$optional" >&2
  echo "Please run: sudo apt-get install -y$missing" >&2
  exit 1
fi
case "$optional" in
  *libedit-dev*) echo "Note: without libedit-dev, no line editing or history at the terminal." >&2 ;;
esac
echo "Optional: sudo apt-get install -y$optional" >&2
exit 0
