#!/usr/bin/env bash
# Proctor pages in Chromium against the real server. Run by hand:
#   bench/web/proctor.sh [PATH-TO-KELVARA]
# Search keystrokes of the login reset over 5,000 students, and the heap of
# the active-student list over 30 reads of 1,000 rows. Settings:
# BENCH_STUDENTS, BENCH_ACTIVE, BENCH_RELOADS (default 5000, 1000, 30).
exec "$(dirname "$0")/with-server.sh" "$(dirname "$0")/proctor.mjs" "$@"
