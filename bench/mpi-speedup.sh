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
root=()
[ "$(id -u)" = 0 ] && root=(--allow-run-as-root)

seconds() { sed -n 's/.*"seconds":\([0-9.]*\).*/\1/p'; }
best() {  # best of $repeat runs of "$@"
  local best_time=""
  for _ in $(seq "$repeat"); do
    t=$("$@" 2>/dev/null | seconds || true)
    [ -n "$t" ] || { echo "no time from: $*" >&2; exit 1; }
    if [ -z "$best_time" ] || awk "BEGIN{exit !($t < $best_time)}"; then best_time=$t; fi
  done
  echo "$best_time"
}

cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), family $(sed -n 's/^cpu family[[:space:]]*: //p' /proc/cpuinfo | head -1) model $(sed -n 's/^model[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) CPUs"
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
