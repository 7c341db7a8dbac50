#!/usr/bin/env bash
# Starts the browser cases of scenarios.sh in the VM once what they need is
# there; skips (77), saying why, when the web build, puppeteer-core or both
# browsers are missing. BRENLOW_WEB_REQUIRED=1 (the test run, whose web stage
# came first) makes a missing one a failure instead.
#   vm-run.sh card|usb PAGE_DIR EMULATOR WORKDIR [NODE_MODULES...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
mode=$1 page=$2 emu=$3 work=$4
shift 4
skip() {
  if [ "${BRENLOW_WEB_REQUIRED:-0}" = 1 ]; then echo "FAIL: $*"; exit 1; fi
  echo "SKIP: $*"
  exit 77
}

[ -f "$page/index.html" ] && [ -f "$page/brenlow-page.wasm" ] ||
  skip "no page in $page (cmake --preset web && cmake --build --preset web)"
modules=""
for dir in "$@"; do
  [ -f "$dir/puppeteer-core/package.json" ] && { modules=$dir; break; }
done
[ -n "$modules" ] || skip "no puppeteer-core in $* (npm ci in tests/web)"
command -v node >/dev/null || skip "no node"
browsers=()
for b in chromium firefox-esr; do
  if [ -x "/usr/bin/$b" ]; then browsers+=("${b%-esr}")
  elif [ "${BRENLOW_WEB_REQUIRED:-0}" = 1 ]; then skip "no /usr/bin/$b"
  else echo "SKIP: no /usr/bin/$b"; fi
done
((${#browsers[@]})) || skip "neither /usr/bin/chromium nor /usr/bin/firefox-esr"

vm=(--memory 2048 --timeout 1500 --share "$work")
[ "$mode" = usb ] && vm+=(--usb)
exec "$here/../../scripts/alsa-vm.sh" "${vm[@]}" -- env NODE_PATH="$modules" \
  bash "$here/scenarios.sh" "$mode" "$page" "$emu" "$work/run" "${browsers[@]}"
