# Whole-command timing for the benchmark scripts (source it).
#   time_runs RUNS WARMUP COMMAND [ARG...]
# Runs COMMAND WARMUP times uncounted, then RUNS times, and prints
#   exit <codes of the counted runs>
#   wall s <min> <median> <max>
# with wall times in seconds from the monotonic clock.
time_runs() {
  local runs=$1 warmup=$2 i t0 t1 codes="" times=()
  shift 2
  for ((i = 0; i < warmup; i++)); do "$@" >/dev/null 2>&1 || true; done
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s.%N)
    if "$@" >/dev/null 2>&1; then codes+=" 0"; else codes+=" $?"; fi
    t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  done
  echo "exit$codes"
  printf '%s\n' "${times[@]}" | sort -n | awk '
    { v[NR] = $1 }
    END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "wall s %.3f %.3f %.3f\n", v[1], m, v[NR]
    }'
}
