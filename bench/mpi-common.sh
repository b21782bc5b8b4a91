# The pieces the --mpi speed-up scripts share, sourced by them (not run on
# its own): the flag mpirun needs to run as root, the time rank 0 reports in
# --json, the best of $repeat runs of a command, and a line naming the CPU.
# The sourcing script sets repeat before it calls best.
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
