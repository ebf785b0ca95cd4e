#!/usr/bin/env bash
# Question bank pages in Chromium against the real server. Run by hand:
#   bench/web/soal.sh [PATH-TO-KELVARA]
# The question list of a 1,000-question bank (first render, select-all) and
# the editor of a matching question with 10 statements and pictures (ready).
# Settings: BENCH_QUESTIONS, BENCH_RUNS (default 1000, 5).
exec "$(dirname "$0")/with-server.sh" "$(dirname "$0")/soal.mjs" "$@"
