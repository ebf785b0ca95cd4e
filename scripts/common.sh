# Helpers shared by run.sh and install-service.sh (sourced, not run).

# The value of KEY in the .env file FILE as the server reads it: the last
# entry wins, an "export " before it and quotes around it are dropped.
env_file_value() {
  local v=""
  if [ -f "$1" ]; then
    v="$(sed -n "s/^[[:space:]]*\(export[[:space:]]\+\)\?$2[[:space:]]*=[[:space:]]*//p" "$1" | tail -n 1)"
    v="${v%\"}"; v="${v#\"}"; v="${v%\'}"; v="${v#\'}"
  fi
  printf '%s' "$v"
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# var/app/.env names the local cluster under var/pg that run.sh made.
uses_local_cluster() { grep -q '^DB_HOST=127.0.0.1$' "$1/var/app/.env" 2>/dev/null && [ -d "$1/var/pg" ]; }
