#!/usr/bin/env bash
# Fails when the built executable serves the placeholder page instead of the real interface: starts
# the test host (which embeds the same asset table as the launcher), fetches "/" and looks at it.
set -euo pipefail
cd "$(dirname "$0")/.."
host=build/src/tolvex-test-host
out=$(mktemp)
"$host" --port 0 >"$out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 1 100); do
  grep -q "listening on" "$out" && break
  sleep 0.1
done
url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$out" | head -n 1)
[ -n "$url" ] || { echo "check-embedded-ui: the test host did not start"; cat "$out"; exit 1; }
page=$(curl -fsS "$url/")
if grep -q "the interface was not built" <<<"$page" || ! grep -q '<script' <<<"$page"; then
  echo "check-embedded-ui: the executable embeds the placeholder page, not the front end"
  exit 1
fi
echo "check-embedded-ui: the real front end is embedded"
