#!/usr/bin/env bash
# puppeteer-core as tests/web/package-lock.json pins it, in tests/web/node_modules
# (the page's tests, the table and the figures all import it from there);
# installed once per lock, never a browser download: Debian's Chromium is driven.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stamp=$here/node_modules/.brenlow-lock
if ! cmp -s "$here/package-lock.json" "$stamp" 2>/dev/null; then
  if ! (cd "$here" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error); then
    echo "npm-ready: puppeteer-core could not be installed from the npm registry (npm's words above);" \
      "the browser tests drive Chromium and Firefox with it" >&2
    exit 1
  fi
  cp "$here/package-lock.json" "$stamp"
fi
