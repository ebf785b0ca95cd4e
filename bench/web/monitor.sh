#!/usr/bin/env bash
# The live monitor and the score board in Chromium against the real server,
# over an exam of 1,000 participants. Run by hand:
#   bench/web/monitor.sh [PATH-TO-KELVARA]
# Settings: PARTICIPANTS (default 1000), RELOADS (default 30).
exec "$(dirname "$0")/with-server.sh" "$(dirname "$0")/monitor.mjs" "$@"
