#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# TOLVEX_WINDOWS_TESTS=0 leaves out the Windows part: the whole core cross-built with mingw-w64,
# its tests under wine and three browser files against its test host (docs/windows.md).
windows="${TOLVEX_WINDOWS_TESTS:-1}"
logs="$(mktemp -d "${TMPDIR:-/tmp}/tolvex-parts-XXXXXX")"
background=()
cleanup() {
  # Each part in the background leads a process group of its own (setsid): all of it is ended.
  for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap cleanup EXIT
# finish NAME PID [brief]: waits for a part run in the background and shows its output (with
# "brief", only its timing lines when it passed); fails when it failed.
finish() {
  local ok=1
  wait "$2" || ok=0
  echo "test.sh: ---- $1 (run beside the Linux part) ----"
  if [ "$ok" = 1 ] && [ "${3:-}" = brief ]; then
    grep '^test-windows.sh:' "$logs/$1.log" || true
  else
    cat "$logs/$1.log"
  fi
  [ "$ok" = 1 ] || { echo "test.sh: $1 failed" >&2; exit 1; }
}
# The front end first: its build output (web/dist) is what both executables embed.
scripts/build-web.sh
# The Linux part leaves most of the processors idle (its tests mostly wait), so the Windows part
# runs beside it: its build (the libraries once per machine, then the cross-compile) at a lower
# priority from here, its tests under wine beside the Linux browser tests.
if [ "$windows" != 0 ]; then
  setsid --wait nice -n 10 scripts/test-windows.sh build >"$logs/windows-build.log" 2>&1 &
  windows_build=$!
  background+=("$windows_build")
fi
(cd web && npm test)
# TOLVEX_REQUIRE_WEB_DIST: the configure step fails rather than embed the placeholder page.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_TESTS=ON -DTOLVEX_REQUIRE_WEB_DIST=ON
cmake --build build
scripts/check-embedded-ui.sh
# Independent Node peers of the quick-join tests (a real status server, a real NBT codec).
(cd tests/servers/node && npm ci --no-audit --no-fund)
ctest --test-dir build --output-on-failure -j "$(nproc)"
if [ "$windows" != 0 ]; then
  finish windows-build "$windows_build" brief
  setsid --wait scripts/test-windows.sh test >"$logs/windows-tests.log" 2>&1 &
  windows_tests=$!
  background+=("$windows_tests")
else
  echo "test.sh: the Windows part is left out (TOLVEX_WINDOWS_TESTS=0)"
fi
# Browser tests: Debian's Chromium against the test host with the real core (screenshots/).
(cd web && TOLVEX_TEST_HOST="$PWD/../build/src/tolvex-test-host" npm run test:e2e)
[ "$windows" = 0 ] || finish windows-tests "$windows_tests"
