# Free loopback ports for the benchmark scripts (source it).
#   free_port   prints a port nothing listens on and no earlier call gave out
# Ports are taken below the kernel's range for outgoing connections: a port
# a client socket holds (in TIME_WAIT after a load run, say) refuses
# connections but cannot be bound.
ports_taken=" "
free_port() {
  local p low
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
  [ "$low" -gt 12000 ] 2>/dev/null || low=32768
  for _ in $(seq 1 500); do
    p=$((10000 + RANDOM % (low - 10000)))
    case "$ports_taken" in *" $p "*) continue ;; esac
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      ports_taken="$ports_taken$p "
      echo "$p"
      return
    fi
  done
  echo "no free port found" >&2
  return 1
}
