#!/usr/bin/env bash
# Builds the .deb with CPack, unpacks it into a temporary root and checks that
# the programs, the desktop entry and the icons are where a desktop looks for
# them, and that the unpacked brenlow-cli runs.
set -euo pipefail
build=$1 work=$2
rm -rf "$work"; mkdir -p "$work/root"
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E 'Package|Version|Depends'
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/brenlow usr/bin/brenlow-cli usr/bin/brenlow-unit-emulator \
         usr/share/applications/brenlow.desktop \
         usr/share/icons/hicolor/48x48/apps/brenlow.png \
         usr/share/icons/hicolor/scalable/apps/brenlow.svg; do
  [ -e "$work/root/$f" ] || { echo "missing from the package: /$f"; exit 1; }
done
"$work/root/usr/bin/brenlow-cli" --help | head -n 3
"$work/root/usr/bin/brenlow-cli" --version
