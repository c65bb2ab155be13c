#!/usr/bin/env bash
# Starts the launcher of this checkout's build against loopback only, to look around without
# touching a real service or the real home:
#
#   scripts/try-loopback.sh                  the desktop window
#   scripts/try-loopback.sh --test-host [N]  without a display: the test host on 127.0.0.1:N
#                                            (default 8080); open http://127.0.0.1:N/ in a browser
#   scripts/try-loopback.sh --keep           keeps the throw-away home afterwards (it is printed)
#
# The launcher gets a home of its own in /tmp (data folder, settings, web view storage, token key,
# single-instance lock): a launcher that is already open is neither raised nor shared with. Every
# outside service of docs/settings.md points at 127.0.0.1: the version list is a stand-in served
# from tests/data/mojang (its download addresses rewritten to a closed port, so an install fails at
# once instead of leaving loopback), the connectivity check answers (so the launcher counts as
# online), and everything else (loader metadata and repositories, catalogue, sign-in, update, Java
# runtimes, assets, the DNS resolver) is a closed port that refuses at once; the update check goes
# to an https address on that port, so it fails as a refused connection would.
# It builds what it needs first (`scripts/run.sh --build-only`: the packages, the front end, the
# launcher and the test host; quick when nothing changed) and never starts the launcher against the
# real services or the real home. TOLVEX_BUILD_DIR names another build, which is then used as it is.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
mode=window
port=8080
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --test-host)
      mode=host
      if [[ "${2:-}" =~ ^[0-9]+$ ]]; then port=$2; shift; fi
      ;;
    --keep) keep=1 ;;
    -h | --help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

if [ -z "${TOLVEX_BUILD_DIR:-}" ]; then
  "$root/scripts/run.sh" --build-only
fi
build="${TOLVEX_BUILD_DIR:-$root/build}"
program="$build/src/tolvex-launcher"
[ "$mode" = host ] && program="$build/src/tolvex-test-host"
if [ ! -x "$program" ]; then
  echo "$program is not built (TOLVEX_BUILD_DIR=$build)" >&2
  exit 1
fi

home="$(mktemp -d /tmp/tolvex-try.XXXXXX)"
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/runtime" "$home/fake"
chmod 700 "$home/runtime"
closed=http://127.0.0.1:9 # nothing listens on port 9: every request there is refused at once
closed_https=https://127.0.0.1:9 # the update endpoint must be https; this one refuses as well

# The stand-in services: the sample version list, whose version files would otherwise be fetched
# from Mojang's servers, and an empty answer for the connectivity check.
sed "s#https://piston-meta.mojang.com#$closed#g" "$root/tests/data/mojang/version_manifest_v2.json" \
  >"$home/fake/version_manifest_v2.json"
: >"$home/fake/generate_204"
python3 -u -m http.server 0 -b 127.0.0.1 -d "$home/fake" >"$home/fake.log" 2>&1 &
fake_pid=$!
cleanup() {
  kill "$fake_pid" 2>/dev/null || true
  wait "$fake_pid" 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "The throw-away home is kept: $home"; else rm -rf "$home"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fake_port=""
for _ in $(seq 1 100); do
  fake_port="$(sed -n 's/.* port \([0-9][0-9]*\).*/\1/p' "$home/fake.log" | head -n 1)"
  [ -n "$fake_port" ] && break
  sleep 0.1
done
if [ -z "$fake_port" ]; then
  echo "the stand-in version list did not start:" >&2
  cat "$home/fake.log" >&2
  exit 1
fi
fake="http://127.0.0.1:$fake_port"

# A home of its own. The single-instance lock and socket live in XDG_RUNTIME_DIR, so this one is
# the try-out's too; the display's socket is named by its full path, since it stays in the real
# one. Without a session bus the token key is a file in this home rather than in the user's
# keyring (and the tray is the plain status icon).
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] && [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
fi
# The X display's cookie stays the user's as well: X clients look for it in $XAUTHORITY, else in
# ~/.Xauthority (where startx and ssh -X put it), and the home is about to move.
if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -n "${HOME:-}" ]; then
  export XAUTHORITY="$HOME/.Xauthority"
fi
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS
# The web view asks GLib's network monitor whether the machine is online before it lets the page
# fetch. Without a default route (a sandbox, a machine on loopback alone) the netlink monitor says
# offline and the page never reaches the try-out's own connectivity check; the base monitor counts
# the machine online and leaves the answer to that check.
export GIO_USE_NETWORK_MONITOR=base

export TOLVEX_VERSION_MANIFEST_URL="$fake/version_manifest_v2.json" \
  TOLVEX_CONNECTIVITY_CHECK_URL="$fake/generate_204" \
  TOLVEX_ASSET_BASE_URL="$closed/assets" \
  TOLVEX_JAVA_RUNTIME_INDEX_URL="$closed/java-runtime/all.json" \
  TOLVEX_MICROSOFT_DEVICE_CODE_ENDPOINT="$closed/oauth20_connect.srf" \
  TOLVEX_MICROSOFT_TOKEN_ENDPOINT="$closed/oauth20_token.srf" \
  TOLVEX_XBOX_USER_AUTH_ENDPOINT="$closed/user/authenticate" \
  TOLVEX_XSTS_AUTHORIZE_ENDPOINT="$closed/xsts/authorize" \
  TOLVEX_MINECRAFT_LOGIN_ENDPOINT="$closed/authentication/login_with_xbox" \
  TOLVEX_MINECRAFT_PROFILE_ENDPOINT="$closed/minecraft/profile" \
  TOLVEX_MODRINTH_API_BASE="$closed/v2" \
  TOLVEX_FABRIC_META_BASE="$closed/fabric-meta" \
  TOLVEX_FABRIC_MAVEN_REPOSITORY="$closed/fabric-maven" \
  TOLVEX_FORGE_MAVEN_REPOSITORY="$closed/forge-maven" \
  TOLVEX_FORGE_FILES_BASE="$closed/forge-files" \
  TOLVEX_UPDATE_MANIFEST_URL="$closed_https/latest.json" \
  TOLVEX_DNS_RESOLVER_ADDRESS=127.0.0.1 TOLVEX_DNS_RESOLVER_PORT=9 \
  TOLVEX_CONNECT_TIMEOUT_MS=2000 TOLVEX_REQUEST_TIMEOUT_MS=5000 TOLVEX_RETRY_PAUSE_MS=100

echo "Throw-away home: $home (data folder $home/data/TolvexLauncher)"
echo "Stand-in version list: $fake/version_manifest_v2.json; every other service: $closed (closed)"
if [ "$mode" = host ]; then
  echo "Open http://127.0.0.1:$port/ in a browser; Ctrl+C ends it."
  "$program" --port "$port" --data-home "$XDG_DATA_HOME" || status=$?
else
  "$program" || status=$?
fi
exit "${status:-0}"
