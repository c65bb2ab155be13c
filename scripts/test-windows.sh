#!/usr/bin/env bash
# Cross-builds the whole core for Windows with mingw-w64 into build-windows/ (tolvex-invoke.exe,
# tolvex-test-host.exe and the test programs) and runs the tests under wine, headless, in a wine
# prefix of its own that is removed afterwards. The libraries Debian lacks for mingw come from
# scripts/build-windows-deps.sh (built once into a cache folder outside the repository).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${TOLVEX_BUILD_JOBS:-$(nproc)}"
# Each part says how long it took (docs/windows.md keeps the figures).
part_start=$(date +%s)
part() {
  local now; now=$(date +%s)
  echo "test-windows.sh: $1 took $((now - part_start)) s"
  part_start=$now
}
deps="$(scripts/build-windows-deps.sh | tail -1)"
part "the libraries (scripts/build-windows-deps.sh)"
# The front end the test host embeds must be there (scripts/build-web.sh builds it).
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=ON -DTOLVEX_MINGW_DEPS="$deps" -DTOLVEX_REQUIRE_WEB_DIST=ON
cmake --build build-windows -j "$jobs"
part "the Windows build (ccache)"

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/tolvex-wine-XXXXXX")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# Wine cannot make links, so the link the tests judge is made here: saves/Linked leads to outside/.
# Wine shows a folder link as a reparse point, as Windows shows a junction.
links="$(mktemp -d "${TMPDIR:-/tmp}/tolvex-links-XXXXXX")"
mkdir -p "$links/saves" "$links/outside"
ln -s ../outside "$links/saves/Linked"
export TOLVEX_WINDOWS_LINK_FIXTURE="Z:${links//\//\\}"
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix" "$links"
}
trap cleanup EXIT
# One set-up of the prefix; the null display driver lets programs create windows without an X
# server. The desktop that wineboot started has no driver, so the prefix's server is restarted
# before the tests, which then start a desktop with the null driver.
"$wine" wineboot --init >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
# One program per area; they run side by side, each in its own temporary folders.
ctest --test-dir build-windows --output-on-failure -j 4
part "the test programs under wine"

# Browser tests of the real front end against the Windows core: tolvex-test-host.exe under wine,
# started by the harness through a small wrapper, with Linux's Chromium: the play flow (home,
# version picker, settings), the modules editor, and the start-up, sign-in, navigation and settings
# screens.
if [ -z "${TOLVEX_WINDOWS_SKIP_E2E:-}" ] && [ -d web/node_modules ]; then
  export TOLVEX_WINE="$wine" TOLVEX_WINDOWS_TEST_HOST_EXE="$PWD/build-windows/src/tolvex-test-host.exe"
  export TOLVEX_TEST_HOST_START_MS="${TOLVEX_TEST_HOST_START_MS:-90000}"
  (cd web && TOLVEX_TEST_HOST="$PWD/../tests/windows/wine-test-host.sh" \
    node --test tests/e2e/play.e2e.mjs tests/e2e/modules.e2e.mjs tests/e2e/shell.e2e.mjs)
  part "the browser tests against tolvex-test-host.exe"
fi
