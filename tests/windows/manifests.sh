#!/usr/bin/env bash
# Both programs declare themselves aware of long paths in the manifest they
# carry, so that on a Windows with long paths turned on a folder past 260
# characters works as it does under Wine (which has no such limit). The
# manifest is read from the program as built and parsed as XML.
#   manifests.sh EXE...
set -u
failures=0
for exe in "$@"; do
  if python3 - "$exe" <<'PY'; then echo "ok   $(basename "$exe") is long-path aware"; else failures=$((failures + 1)); fi
import re, sys
import xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
found = re.findall(rb'<\?xml[^>]*\?>\s*<assembly.*?</assembly>', data, re.S)
if len(found) != 1:
    sys.exit(f"FAIL {sys.argv[1]}: {len(found)} manifests")
ns = '{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware'
values = [e.text for e in ET.fromstring(found[0]).iter(ns)]
if values != ['true']:
    sys.exit(f"FAIL {sys.argv[1]}: longPathAware {values}")
PY
done
exit $((failures > 0))
