#!/usr/bin/env bash
# Cross-builds the whole core for Windows with mingw-w64 into build-windows/ (tolvex-invoke.exe,
# tolvex-test-host.exe and the test programs) and runs the tests under wine, headless, in a wine
# prefix of its own that is removed afterwards. The libraries Debian lacks for mingw come from
# scripts/build-windows-deps.sh (built once into a cache folder outside the repository).
#
# scripts/test-windows.sh [all|build|test]: both halves (the default), only the build, or only the
# tests of an existing build (scripts/test.sh builds while the Linux part runs, and tests later).
set -euo pipefail
cd "$(dirname "$0")/.."
phase="${1:-all}"
case "$phase" in
  all | build | test) ;;
  *) echo "usage: scripts/test-windows.sh [all|build|test]" >&2; exit 2 ;;
esac
jobs="${TOLVEX_BUILD_JOBS:-$(nproc)}"
# Each part says how long it took (docs/windows.md keeps the figures).
part_start=$(date +%s)
part() {
  local now; now=$(date +%s)
  echo "test-windows.sh: $1 took $((now - part_start)) s"
  part_start=$now
}
if [ "$phase" != test ]; then
  deps="$(scripts/build-windows-deps.sh | tail -1)"
  part "the libraries (scripts/build-windows-deps.sh)"
  # The front end the test host embeds must be there (scripts/build-web.sh builds it).
  cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=ON -DTOLVEX_MINGW_DEPS="$deps" -DTOLVEX_REQUIRE_WEB_DIST=ON
  cmake --build build-windows -j "$jobs"
  part "the Windows build (ccache)"
  [ "$phase" = build ] && exit 0
elif [ ! -f build-windows/CTestTestfile.cmake ]; then
  echo "test-windows.sh: no Windows build in build-windows/ (scripts/test-windows.sh build makes it)" >&2
  exit 1
fi

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/tolvex-wine-XXXXXX")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# A Linux path as wine's programs name it (wine's Z: drive is the Linux root).
windows_path() { local p="$1"; echo "Z:${p//\//\\}"; }
# Wine cannot make links, so the link the tests judge is made here: saves/Linked leads to outside/.
# Wine shows a folder link as a reparse point, as Windows shows a junction.
links="$(mktemp -d "${TMPDIR:-/tmp}/tolvex-links-XXXXXX")"
mkdir -p "$links/saves" "$links/outside"
ln -s ../outside "$links/saves/Linked"
export TOLVEX_WINDOWS_LINK_FIXTURE="$(windows_path "$links")"
peers="$(mktemp -d "${TMPDIR:-/tmp}/tolvex-peers-XXXXXX")"
peer_pids=()
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  for pid in "${peer_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${peer_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$prefix" "$links" "$peers"
}
trap cleanup EXIT
# Ended from outside (scripts/test.sh when the Linux part fails), the clean-up still runs.
trap 'exit 143' TERM INT
# One set-up of the prefix; the null display driver lets programs create windows without an X
# server. The desktop that wineboot started has no driver, so the prefix's server is restarted
# before the tests, which then start a desktop with the null driver.
"$wine" wineboot --init >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
# The run's server and wine's own services start here, once, with none of the tests' output
# (tests/windows/run-test.sh keeps the rest off ctest's pipes).
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
part "the wine prefix"
# The peers the tests under wine reach over loopback but cannot start themselves, on the Linux side,
# all on 127.0.0.1 and ended with this script: a TLS front before the tests' plain fakes
# (tests/windows/tls_front.mjs, with throw-away certificates), minecraft-protocol's status server,
# and Debian's dnsmasq answering an SRV record that leads to it (tests/windows/https_test.cpp and
# quick_join_test.cpp read what they are given here).
# wait_line FILE PATTERN: the first line of FILE that matches, waiting up to 30 s for it.
wait_line() {
  local line
  for _ in $(seq 300); do
    line="$(grep -m1 -E "$2" "$1" 2>/dev/null)" && { echo "$line"; return 0; }
    sleep 0.1
  done
  echo "test-windows.sh: no line '$2' in $1:" >&2
  cat "$1" >&2
  return 1
}
mkdir -p "$peers/tls"
node tests/windows/tls_front.mjs "$peers/tls" >"$peers/tls.out" 2>&1 &
peer_pids+=($!)
[ -d tests/servers/node/node_modules/minecraft-protocol ] || (cd tests/servers/node && npm ci --no-audit --no-fund)
printf '%s' 'data:image/png;base64,iVBORw0KGgo=' >"$peers/favicon.txt"
node tests/servers/node/status_server.js "$peers/favicon.txt" "Velocity 1.8.x-1.21.x" 767 >"$peers/status.out" 2>&1 &
peer_pids+=($!)
tls_port="$(wait_line "$peers/tls.out" '^listening ' | cut -d' ' -f2)"
status_port="$(wait_line "$peers/status.out" '^listening ' | cut -d' ' -f2)"
dns_port="$(node -e "const s=require('dgram').createSocket('udp4');s.bind(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")"
dnsmasq=/usr/sbin/dnsmasq
[ -x "$dnsmasq" ] || dnsmasq="$(command -v dnsmasq)"
# As root it gives up its rights to "nobody" (who then owns the log).
"$dnsmasq" --keep-in-foreground --conf-file=/dev/null --port="$dns_port" --listen-address=127.0.0.1 \
  --bind-interfaces --no-resolv --no-hosts --no-poll --pid-file="$peers/dnsmasq.pid" \
  --log-facility="$peers/dnsmasq.log" $([ "$(id -u)" = 0 ] && echo --user=nobody) \
  --srv-host="_minecraft._tcp.srv.test,127.0.0.1,$status_port" &
peer_pids+=($!)
wait_line "$peers/dnsmasq.log" 'started, version' >/dev/null
export TOLVEX_WINDOWS_TLS_FRONT="http://127.0.0.1:$tls_port" TOLVEX_WINDOWS_TLS_DIR="$(windows_path "$peers/tls")"
export TOLVEX_WINDOWS_STATUS_PEER_PORT="$status_port" TOLVEX_WINDOWS_DNS_PEER_PORT="$dns_port"
export TOLVEX_WINDOWS_STATUS_PEER_FAVICON="$(windows_path "$peers/favicon.txt")"
part "the peers on the Linux side"

# One program per area; they run side by side, each in its own temporary folders.
# TOLVEX_WINDOWS_CTEST_ARGS adds to ctest's arguments (for example "-R test_windows -V").
# shellcheck disable=SC2086 # a list of arguments
ctest --test-dir build-windows --output-on-failure -j 4 ${TOLVEX_WINDOWS_CTEST_ARGS:-}
part "the test programs under wine"

# Browser tests of the real front end against the Windows core: tolvex-test-host.exe under wine,
# started by the harness through a small wrapper, with Linux's Chromium: the play flow (home,
# version picker, settings), the modules editor, and the start-up, sign-in, navigation and settings
# screens.
if [ -z "${TOLVEX_WINDOWS_SKIP_E2E:-}" ] && [ -d web/node_modules ]; then
  export TOLVEX_WINE="$wine" TOLVEX_WINDOWS_TEST_HOST_EXE="$PWD/build-windows/src/tolvex-test-host.exe"
  export TOLVEX_TEST_HOST_START_MS="${TOLVEX_TEST_HOST_START_MS:-90000}"
  # Its screenshots stand apart from the Linux ones of the same names.
  export TOLVEX_SCREENSHOT_DIR="${TOLVEX_SCREENSHOT_DIR:-$PWD/screenshots/windows}"
  (cd web && TOLVEX_TEST_HOST="$PWD/../tests/windows/wine-test-host.sh" \
    node --test tests/e2e/play.e2e.mjs tests/e2e/modules.e2e.mjs tests/e2e/shell.e2e.mjs)
  part "the browser tests against tolvex-test-host.exe"
fi
