#!/usr/bin/env bash
# The exam page in Chromium against the real server. Run by hand:
#   bench/web/exam.sh [PATH-TO-KELVARA]
# Seeds a 60-question exam and prints the figures of exam.mjs. Settings:
# LOADS (warm loads, default 10), CUT_MS (length of the network cut, default
# 30000).
exec "$(dirname "$0")/with-server.sh" "$(dirname "$0")/exam.mjs" "$@"
