#!/usr/bin/env bash
# Builds the launcher with the real front end embedded and starts it.
#
#   scripts/run.sh [ARGS...]     builds, then starts the launcher (against the real services and
#                                the real data folder) with ARGS
#   scripts/run.sh --build-only  builds the launcher and the test host and starts nothing
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
if [ "${1:-}" = --build-only ]; then
  build_only=1
  shift
fi
scripts/install-deps.sh
scripts/build-web.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_REQUIRE_WEB_DIST=ON >/dev/null
if [ "$build_only" = 1 ]; then
  cmake --build build --target tolvex-launcher tolvex-test-host
  echo "run.sh: built build/src/tolvex-launcher and build/src/tolvex-test-host"
  exit 0
fi
cmake --build build --target tolvex-launcher
exec build/src/tolvex-launcher "$@"
