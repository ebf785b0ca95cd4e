#!/usr/bin/env bash
# Print pages in Chromium against the real server. Run by hand:
#   bench/web/print.sh [PATH-TO-KELVARA]
# Participant cards of 1,000 students with photos printed to PDF, and the
# print preview of a 300-question bank. Settings: BENCH_STUDENTS,
# BENCH_QUESTIONS, BENCH_RUNS (default 1000, 300, 3).
exec "$(dirname "$0")/with-server.sh" "$(dirname "$0")/print.mjs" "$@"
