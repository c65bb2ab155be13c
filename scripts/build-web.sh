#!/usr/bin/env bash
# Builds the front end into web/dist, which the executable embeds. Quick on a second run: the
# packages are installed again only when web/package-lock.json changed since the last install, and
# the bundle is rebuilt only when a front-end source, the lock file or config/app.json is newer than it.
set -euo pipefail
cd "$(dirname "$0")/../web"
stamp=node_modules/.tolvex-lock.sha1
lock_sum=$(sha1sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund
  echo "$lock_sum" > "$stamp"
fi
if [ ! -f dist/index.html ] || [ -n "$(find src public build-tools index.html package-lock.json vite.config.ts svelte.config.js \
     tsconfig.json ../config/app.json -newer dist/index.html 2>/dev/null | head -n 1)" ]; then
  # Vite lists every file it writes (about 800 item pictures among them); only its warnings and
  # errors are shown, then one line of totals.
  npm run --silent build -- --logLevel warn
  files=$(find dist -type f | wc -l)
  size=$(du -sh dist | cut -f1)
  echo "build-web.sh: built web/dist ($files files, $size)"
fi
