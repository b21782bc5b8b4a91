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
