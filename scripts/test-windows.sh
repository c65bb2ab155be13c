#!/usr/bin/env bash
# Cross-builds the whole core for Windows with mingw-w64 into build-windows/ (tolvex-invoke.exe,
# tolvex-test-host.exe and the test programs) and runs the tests under wine, headless, in a wine
# prefix of its own that is removed afterwards. The libraries Debian lacks for mingw come from
# scripts/build-windows-deps.sh (built once into a cache folder outside the repository).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${TOLVEX_BUILD_JOBS:-$(nproc)}"
deps="$(scripts/build-windows-deps.sh | tail -1)"
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=ON -DTOLVEX_MINGW_DEPS="$deps"
cmake --build build-windows -j "$jobs"

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/tolvex-wine-XXXXXX")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# One set-up of the prefix; the null display driver lets programs create windows without an X
# server. The desktop that wineboot started has no driver, so the prefix's server is restarted
# before the tests, which then start a desktop with the null driver.
"$wine" wineboot --init >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
ctest --test-dir build-windows --output-on-failure
