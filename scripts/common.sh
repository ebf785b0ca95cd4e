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

# "PREFIXSTAGE  M min SS s", a stage's line of the time table, for SECONDS.
stage_line() { printf '%s%-44s %3d min %02d s\n' "$1" "$2" $(($3 / 60)) $(($3 % 60)); }

# Prints how long a stage took, as it ends: "SCRIPT: STAGE  M min SS s", from
# START (a value of $SECONDS). With KELVARA_STAGE_LOG set, also appends
# "STAGE<tab>SECONDS" to that file (test.sh prints them as a table at the end).
stage_time() {
  local s=$((SECONDS - $2))
  stage_line "$(basename "$0"): " "$1" "$s"
  if [ -n "${KELVARA_STAGE_LOG:-}" ]; then printf '%s\t%s\n' "$1" "$s" >> "$KELVARA_STAGE_LOG"; fi
}

# The Node.js that builds the web application and runs its tests: says which
# one it is and fails on one older than the README promises (18, Debian 12's).
KELVARA_NODE_MIN=18
node_check() {
  local v
  [ -z "${KELVARA_NODE_CHECKED:-}" ] || return 0
  if ! v="$(node --version 2>/dev/null)"; then
    echo "$(basename "$0"): Node.js is not installed (scripts/deps.sh installs Debian's)" >&2
    return 1
  fi
  local major="${v#v}"; major="${major%%.*}"
  echo "$(basename "$0"): Node.js $v ($(command -v node))"
  if ! [ "$major" -ge "$KELVARA_NODE_MIN" ] 2>/dev/null; then
    echo "$(basename "$0"): Node.js $v is not supported: $KELVARA_NODE_MIN or newer is needed" >&2
    return 1
  fi
  export KELVARA_NODE_CHECKED="$v"
}
