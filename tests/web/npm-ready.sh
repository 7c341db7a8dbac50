#!/usr/bin/env bash
# puppeteer-core as tests/web/package-lock.json pins it, in tests/web/node_modules
# (the page's tests, the table and the figures all import it from there);
# installed once per lock, never a browser download: Debian's Chromium is driven.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stamp=$here/node_modules/.brenlow-lock
if ! cmp -s "$here/package-lock.json" "$stamp" 2>/dev/null; then
  (cd "$here" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$stamp"
fi
