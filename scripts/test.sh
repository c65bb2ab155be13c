#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The Windows build's libraries (scripts/build-windows-deps.sh, once per machine: about two minutes
# cold, nothing once cached) are built in the background meanwhile; the Windows part below waits
# for them. TOLVEX_WINDOWS_TESTS=0 leaves the Windows part out.
windows="${TOLVEX_WINDOWS_TESTS:-1}"
if [ "$windows" != 0 ]; then
  windows_libs_log="$(mktemp "${TMPDIR:-/tmp}/tolvex-windows-libs-XXXXXX.log")"
  scripts/build-windows-deps.sh >"$windows_libs_log" 2>&1 &
  windows_libs=$!
fi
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
# The Windows build of the whole core, cross-built with mingw-w64, its tests under wine and three
# browser files against its test host (build-windows/, docs/windows.md).
if [ "$windows" != 0 ]; then
  libs_ok=1
  wait "$windows_libs" || libs_ok=0
  # What each library took (or how its build failed).
  grep -v '^/' "$windows_libs_log" >&2 || true
  rm -f "$windows_libs_log"
  [ "$libs_ok" = 1 ] || exit 1
  scripts/test-windows.sh
else
  echo "test.sh: the Windows build is left out (TOLVEX_WINDOWS_TESTS=0)"
fi
# Browser tests: Debian's Chromium against the test host with the real core (screenshots/).
(cd web && TOLVEX_TEST_HOST="$PWD/../build/src/tolvex-test-host" npm run test:e2e)
