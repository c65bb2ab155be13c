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
# The Windows part, run in the background: its build at a lower priority, then, once the Linux
# ctest has ended (the file linux-ctest-done), its tests under wine.
windows_part() {
  nice -n 10 scripts/test-windows.sh build >"$logs/windows-build.log" 2>&1 || return 1
  while [ ! -e "$logs/linux-ctest-done" ]; do sleep 1; done
  scripts/test-windows.sh test >"$logs/windows-tests.log" 2>&1
}
# Waits for the Windows part and shows its output: the build's timing lines when it passed (all
# of it when it failed), then the tests'. Fails when the part failed.
finish_windows() {
  local ok=1
  wait "$windows_pid" || ok=0
  echo "test.sh: ---- the Windows part (run beside the Linux part) ----"
  if [ -e "$logs/windows-tests.log" ]; then
    grep '^test-windows.sh:' "$logs/windows-build.log" || true
    cat "$logs/windows-tests.log"
  else
    cat "$logs/windows-build.log"
  fi
  [ "$ok" = 1 ] || { echo "test.sh: the Windows part failed" >&2; exit 1; }
}
# The front end first: its build output (web/dist) is what both executables embed.
scripts/build-web.sh
# The Linux part leaves most of the processors idle (its tests mostly wait), so the Windows part
# runs beside it from here: its build beside the Linux build and ctest, its tests under wine beside
# the Linux browser tests.
if [ "$windows" != 0 ]; then
  export logs
  export -f windows_part
  setsid --wait bash -c windows_part &
  windows_pid=$!
  background+=("$windows_pid")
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
  touch "$logs/linux-ctest-done"
else
  echo "test.sh: the Windows part is left out (TOLVEX_WINDOWS_TESTS=0)"
fi
# Browser tests: Debian's Chromium against the test host with the real core (screenshots/).
(cd web && TOLVEX_TEST_HOST="$PWD/../build/src/tolvex-test-host" npm run test:e2e)
[ "$windows" = 0 ] || finish_windows
