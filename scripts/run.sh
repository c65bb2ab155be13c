#!/usr/bin/env bash
# Builds the launcher with the real front end embedded and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build-web.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_REQUIRE_WEB_DIST=ON
cmake --build build --target tolvex-launcher
exec build/src/tolvex-launcher "$@"
