# What the browser benchmarks need before they start (source it).
#   browser_bench_ready ROOT   checks the test database settings (as the
#                              browser tests take them) and installs the
#                              browser tests' modules when they are missing
browser_bench_ready() {
  : "${TEST_PG_HOST:?TEST_PG_HOST is not set}"
  : "${TEST_PG_PORT:?TEST_PG_PORT is not set}"
  : "${TEST_PG_USER:?TEST_PG_USER is not set}"
  if [ ! -d "$1/tests/e2e/node_modules/playwright-core" ]; then
    (cd "$1/tests/e2e" && npm ci --no-audit --no-fund --silent)
  fi
}
