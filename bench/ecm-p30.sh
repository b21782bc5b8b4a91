#!/usr/bin/env bash
# The whole program against GMP-ECM on ten numbers p30 * p70: the wall time
# `vexolan -j 1 N` takes to split each (trial division, the primality tests,
# the ECM schedule and the proofs of the two primes, start-up included),
# summed, beside `ecm -one -c 100000 250000` on the same numbers (start-up
# included too; it stops at the first factor, so it does not prove the
# cofactor). The numbers come from a fixed seed (Python's random with seed
# 2026, sympy's nextprime), so every run takes the same ten. For each number
# the two programs run at the same time, one thread each, so that both see
# the same load on a shared machine; the ratio is ours / ecm.
#
#   bench/ecm-p30.sh [path/to/vexolan]      (default build/dialogue/vexolan)
#
# VEXOLAN_NO_AVX512=1 in the environment runs ours as on a processor with
# AVX2 but no AVX-512 (the AVX2 lanes); VEXOLAN_NO_SIMD=1 as on one with no
# vector unit at all. Needs python3 with sympy and ecm; prints a line per
# number and the totals.
set -euo pipefail
vexolan=${1:-build/dialogue/vexolan}
command -v ecm >/dev/null || { echo "ecm is not installed" >&2; exit 1; }
[ -x "$vexolan" ] || { echo "no program at $vexolan" >&2; exit 1; }

numbers=$(python3 -c '
import random, sympy
r = random.Random(2026)
for _ in range(10):
    p = sympy.nextprime(r.randrange(10**29, 10**30))
    q = sympy.nextprime(r.randrange(10**69, 10**70))
    print(p, p * q)
')

now() { date +%s.%N; }
cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), family $(sed -n 's/^cpu family[[:space:]]*: //p' /proc/cpuinfo | head -1) model $(sed -n 's/^model[[:space:]]*: //p' /proc/cpuinfo | head -1)"
paths="all vector paths the processor has"
[ -n "${VEXOLAN_NO_AVX512:-}" ] && [ "${VEXOLAN_NO_AVX512}" != 0 ] && paths="AVX-512 and IFMA switched off (VEXOLAN_NO_AVX512)"
[ -n "${VEXOLAN_NO_SIMD:-}" ] && [ "${VEXOLAN_NO_SIMD}" != 0 ] && paths="every vector path switched off (VEXOLAN_NO_SIMD)"
echo "CPU: $cpu; ours with $paths"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ours_total=0 ecm_total=0 ours_found=0 ecm_found=0 i=0
while read -r p n; do
  i=$((i + 1))
  (b=$(now); "$vexolan" -j 1 "$n" >"$work/ours" 2>&1 || true; e=$(now); echo "$b $e" >"$work/ours_t") &
  (b=$(now); echo "$n" | ecm -one -c 100000 250000 >"$work/ecm" 2>&1 || true; e=$(now); echo "$b $e" >"$work/ecm_t") &
  wait
  ours_s=$(awk '{printf "%.3f", $2 - $1}' "$work/ours_t")
  ecm_s=$(awk '{printf "%.3f", $2 - $1}' "$work/ecm_t")
  grep -qw "$p" "$work/ours" && ours_found=$((ours_found + 1))
  grep -q "Found prime factor of 30 digits" "$work/ecm" && ecm_found=$((ecm_found + 1))
  ours_total=$(awk "BEGIN{print $ours_total + $ours_s}")
  ecm_total=$(awk "BEGIN{print $ecm_total + $ecm_s}")
  echo "number $i: ours ${ours_s} s, ecm ${ecm_s} s, ratio $(awk "BEGIN{printf \"%.2f\", $ours_s / $ecm_s}")"
done <<<"$numbers"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "found the 30-digit prime: ours $ours_found of 10, ecm $ecm_found of 10"
echo "total: ours ${ours_total} s, ecm ${ecm_total} s, ratio $(awk "BEGIN{printf \"%.3f\", $ours_total / $ecm_total}")"
