#!/bin/sh
# The tests compare the arithmetic with GMP and the benchmarks time it beside GMP;
# the program itself needs only the C++ standard library. Install what is missing
# when we can (Debian, as root); otherwise say what to install.
missing=""
[ -f /usr/include/gmp.h ] || [ -f /usr/include/x86_64-linux-gnu/gmp.h ] || missing="$missing libgmp-dev"
[ -d /usr/include/gtest ] || missing="$missing libgtest-dev"
[ -f /usr/include/benchmark/benchmark.h ] || missing="$missing libbenchmark-dev"
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
  echo "Please install:$missing" >&2
  exit 1
fi
