#!/bin/sh
# The page's tests in headless Chromium: builds nothing, runs against the web
# preset's page folder (build/web/page, or BRENLOW_PAGE_DIR). puppeteer-core
# comes from npm into tests/web (no browser download; Debian's
# /usr/bin/chromium is driven).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../npm-ready.sh"
cd "$here"
exec node page-test.mjs
