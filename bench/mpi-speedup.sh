#!/usr/bin/env bash
# ECM curves per second through --mpi: K ranks of T threads each (K = 1, 2,
# 4) against one process with K*T threads, in the same run, on a 100-digit
# number with two 50-digit primes (ECM alone, nothing to find, so every
# curve runs). The time is the one rank 0 reports in --json ("seconds": the
# factoring alone, without the start of mpirun and the processes); each
# figure is the best of REPEAT runs. The machine is likely shared: say so
# beside the figures.
#   bench/mpi-speedup.sh [PROGRAM] (default build/dialogue/vexolan)
# Environment: THREADS (3), B1 (250000), CURVES (192), REPEAT (2).
set -euo pipefail
program=${1:-build/dialogue/vexolan}
threads=${THREADS:-3}
b1=${B1:-250000}
curves=${CURVES:-192}
repeat=${REPEAT:-2}
# Two 50-digit primes (the next primes after 3*10^49 and 7*10^49).
n=2100000000000000000000000000000000000000000000004520000000000000000000000000000000000000000000000767
. "$(dirname "$0")/mpi-common.sh"

echo "ECM at 100 digits, B1=$b1, $curves curves; $cpu; load now: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-7s %-10s %12s %12s %9s %12s\n' ranks threads "one process" "--mpi" "ratio" "speed-up"
single=""
for ranks in 1 2 4; do
  total=$((ranks * threads))
  alone=$(best "$program" --json -j "$total" --b1 "$b1" --curves "$curves" "$n")
  job=$(best mpirun "${root[@]}" --oversubscribe --bind-to none -np "$ranks" "$program" --mpi --json -j "$threads" \
        --b1 "$b1" --curves "$curves" "$n")
  [ -n "$single" ] || single=$job
  printf '%-7s %-10s %9.2f c/s %9.2f c/s %9.2f %12.2f\n' "$ranks" "$ranks x $threads" \
    "$(awk "BEGIN{print $curves / $alone}")" "$(awk "BEGIN{print $curves / $job}")" \
    "$(awk "BEGIN{print $alone / $job}")" "$(awk "BEGIN{print $single / $job}")"
done
echo "ratio: --mpi over one process at the same total threads; speed-up: over one rank of $threads threads"
