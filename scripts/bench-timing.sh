# Sourced by the scripts/bench-*.sh that time whole processes.

# Median wall time in microseconds of `runs` runs of a command, output dropped.
# The command must succeed: a failing tool would make its figure meaningless.
median_us() {
  local times=() start end i
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    if ! "$@" >/dev/null 2>&1; then
      echo "bench: failed: $*" >&2
      exit 1
    fi
    end=$EPOCHREALTIME
    times+=($(( (${end/./} - ${start/./}) )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

mbps() { awk -v b="$1" -v us="$2" 'BEGIN { printf "%.0f", b / us }'; }      # bytes/us = MB/s
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
