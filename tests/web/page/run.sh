#!/bin/sh
# The page's tests in headless Chromium: builds nothing, runs against the web
# preset's page folder (build/web/page, or BRENLOW_PAGE_DIR). puppeteer-core
# comes from npm (no browser download; Debian's /usr/bin/chromium is driven).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
if [ ! -d node_modules/puppeteer-core ]; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund >/dev/null
fi
exec node page-test.mjs
