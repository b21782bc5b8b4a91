#!/usr/bin/env bash
# The quadratic sieve through --mpi: K ranks of T threads each (K = 1, 2, 4)
# against one process with K*T threads, in the same run, on balanced
# semiprimes of 70 and 80 digits (two random primes of half the size each,
# far beyond the short ECM step before the sieve). The time is the one rank
# 0 reports in --json ("seconds": the factoring alone, without the start of
# mpirun and the processes); each figure is the best of REPEAT runs. The
# machine is likely shared: say so beside the figures.
#   bench/mpi-sieve-speedup.sh [PROGRAM] (default build/dialogue/vexolan)
# Environment: THREADS (3), REPEAT (1), DIGITS ("70 80").
set -euo pipefail
program=${1:-build/dialogue/vexolan}
threads=${THREADS:-3}
repeat=${REPEAT:-1}
digits=${DIGITS:-70 80}
declare -A number=(
  [70]=7411723944817953905564313778070417113492468396862339603639690229373943
  [80]=6852896697257441065162150742661585545802440749464272628514220406836652437919029
)
. "$(dirname "$0")/mpi-common.sh"

echo "SIQS; $cpu; load now: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-7s %-7s %-10s %12s %12s %9s %10s\n' digits ranks threads "one process" "--mpi" "ratio" "speed-up"
for d in $digits; do
  n=${number[$d]}
  single=""
  for ranks in 1 2 4; do
    total=$((ranks * threads))
    alone=$(best "$program" --json -j "$total" "$n")
    job=$(best mpirun "${root[@]}" --oversubscribe --bind-to none -np "$ranks" "$program" --mpi --json -j "$threads" "$n")
    [ -n "$single" ] || single=$job
    printf '%-7s %-7s %-10s %10.2f s %10.2f s %9.2f %10.2f\n' "$d" "$ranks" "$ranks x $threads" "$alone" "$job" \
      "$(awk "BEGIN{print $alone / $job}")" "$(awk "BEGIN{print $single / $job}")"
  done
done
echo "ratio: one process's time over --mpi's at the same total threads; speed-up: over one rank of $threads threads"
