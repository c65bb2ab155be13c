#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The front end first: its build output (web/dist) is what the executable embeds.
scripts/build-web.sh
(cd web && npm test)
# TOLVEX_REQUIRE_WEB_DIST: the configure step fails rather than embed the placeholder page.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_TESTS=ON -DTOLVEX_REQUIRE_WEB_DIST=ON
cmake --build build
scripts/check-embedded-ui.sh
# Independent Node peers of the quick-join tests (a real status server, a real NBT codec).
(cd tests/servers/node && npm ci --no-audit --no-fund)
ctest --test-dir build --output-on-failure -j "$(nproc)"
# The Windows build of the whole core, cross-built with mingw-w64 and tested under wine
# (build-windows/, docs/windows.md): run with TOLVEX_WINDOWS_TESTS=1. Left out by default: its
# libraries come from a cache outside the repository that takes long to build once per machine (too
# long for CI's time on a fresh machine), and under heavy load one test program under wine has been
# seen to hang (docs/windows.md).
if [ "${TOLVEX_WINDOWS_TESTS:-0}" = 1 ]; then
  scripts/test-windows.sh
else
  echo "test.sh: the Windows build is left out (TOLVEX_WINDOWS_TESTS=1 runs it)"
fi
# Browser tests: Debian's Chromium against the test host with the real core (screenshots/).
(cd web && TOLVEX_TEST_HOST="$PWD/../build/src/tolvex-test-host" npm run test:e2e)
