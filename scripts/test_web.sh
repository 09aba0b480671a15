#!/usr/bin/env bash
# The web player (build-web, ./run web) against the Linux build (build):
#  1. node build-web/zumq-render.mjs writes the same bytes as zumq-render for the embedded song
#     and RANDOM_MODULES (default 24) random modules and the speed workloads, and the same first
#     line and status for bad input (tests/web/render.test.mjs);
#  2. Debian's chromium, headless, opens the page over loopback HTTP: its check mode hashes as
#     the Linux render, and its keys move and hold the position shown (tests/web/browser.test.mjs).
# playwright-core drives chromium, installed from tests/web/package-lock.json. The screenshot of
# the page is kept in build-web/test-output/.
set -euo pipefail
cd "$(dirname "$0")/.."

linux=${LINUX_BUILD:-build}
web=${WEB_BUILD:-build-web}
[ -f "$web/zumq.wasm" ] || { echo "$web/zumq.wasm is missing: run ./run web" >&2; exit 1; }
cmake --build "$linux" --target zumq-render zumq-workload >/dev/null
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)

work=$(mktemp -d /tmp/zumq-web.XXXXXX)
trap 'rm -rf "$work"' EXIT
output=$PWD/$web/test-output
mkdir -p "$output"

ZUMQ_LINUX_BUILD=$PWD/$linux ZUMQ_WEB_BUILD=$PWD/$web ZUMQ_WORK=$work ZUMQ_TEST_OUTPUT=$output \
    node --test --test-concurrency=1 tests/web/render.test.mjs tests/web/browser.test.mjs
echo "the page's screenshot: $output/page.png"
