#!/usr/bin/env bash
# The answer, score and item statistics pages in Chromium against the real
# server, over an exam of 1,000 participants with 60 answers each. Run by hand:
#   bench/web/evaluasi.sh [PATH-TO-KELVARA]
# Settings: PARTICIPANTS (default 1000), ROUNDS (default 5).
exec "$(dirname "$0")/with-server.sh" "$(dirname "$0")/evaluasi.mjs" "$@"
