#!/usr/bin/env bash
# Builds the .deb with CPack and holds it to what Debian asks of a package:
# lintian finds no error (its warnings are printed), the AppStream metadata and
# the desktop entry validate, the copyright file is machine-readable, every
# program has its manual page, and the package, its changelog and its metadata
# agree on the version. Then the unpacked brenlow-cli runs.
set -euo pipefail
build=$1 work=$2
rm -rf "$work"; mkdir -p "$work/root"
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Maintainer|Depends):'
dpkg-deb -x "$deb" "$work/root"
root=$work/root
fail=0
problem() { echo "FAIL: $*"; fail=1; }

meta=usr/share/metainfo/org.brenlow.Brenlow.metainfo.xml
for f in usr/bin/brenlow usr/bin/brenlow-cli usr/bin/brenlow-unit-emulator \
         usr/share/applications/brenlow.desktop \
         usr/share/icons/hicolor/48x48/apps/brenlow.png \
         usr/share/icons/hicolor/scalable/apps/brenlow.svg \
         usr/share/mime/packages/brenlow.xml \
         usr/share/doc/brenlow/copyright usr/share/doc/brenlow/changelog.Debian.gz \
         usr/share/doc/brenlow/protocol.md.gz "$meta" \
         usr/share/man/man1/brenlow.1.gz usr/share/man/man1/brenlow-cli.1.gz \
         usr/share/man/man1/brenlow-unit-emulator.1.gz; do
  [ -e "$root/$f" ] || problem "missing from the package: /$f"
done
((fail == 0)) || exit 1

# lintian: errors fail the test, everything else is shown.
lintian --display-info "$deb" 2>&1 | grep -v 'running with root privileges' \
  | grep -E '^[EWIPX]:' | tee "$work/lintian.txt" || true
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors," \
     "$(grep -c '^W:' "$work/lintian.txt" || true) warnings," \
     "$(grep -c '^I:' "$work/lintian.txt" || true) notes"
grep -q '^E:' "$work/lintian.txt" && problem "lintian reports errors"

appstreamcli validate --no-net "$root/$meta" || problem "appstreamcli refuses $meta"
desktop-file-validate "$root/usr/share/applications/brenlow.desktop" \
  || problem "desktop-file-validate refuses the desktop entry"

# The copyright file in the machine-readable format: a Format header, every
# Files paragraph with Copyright and License, and every licence it names
# given in full in a paragraph of its own.
python3 - "$root/usr/share/doc/brenlow/copyright" <<'PY' || fail=1
import re, sys
text = open(sys.argv[1]).read()
paras = [p for p in re.split(r"\n\s*\n", text.strip()) if p]
def fields(p):
    out, key = {}, None
    for line in p.split("\n"):
        if line[:1] in (" ", "\t"):
            out[key] += "\n" + line.strip()
        else:
            key, _, value = line.partition(":")
            out[key] = value.strip()
    return out
ps = [fields(p) for p in paras]
errors = []
if not ps or not ps[0].get("Format", "").startswith("https://www.debian.org/doc/packaging-manuals/copyright-format/1.0"):
    errors.append("first paragraph has no Format: field of the machine-readable format")
files = [p for p in ps if "Files" in p]
if not files:
    errors.append("no Files paragraph")
full = {p["License"].split("\n")[0]: p["License"] for p in ps if "License" in p and "Files" not in p}
for p in files:
    for key in ("Copyright", "License"):
        if not p.get(key):
            errors.append(f"Files: {p['Files']} lacks {key}")
    lic = p.get("License", "").split("\n")
    if len(lic) == 1 and len(full.get(lic[0], "").split("\n")) < 5:
        errors.append(f"licence {lic[0]!r} is named but its text is not given")
for e in errors:
    print("FAIL: copyright:", e)
sys.exit(1 if errors else 0)
PY

# One version everywhere: the package's, the changelog's newest entry, and
# the newest release the AppStream metadata lists.
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(zcat "$root/usr/share/doc/brenlow/changelog.Debian.gz" | sed -n '1s/^brenlow (\([^)]*\)).*/\1/p')
meta_version=$(grep -o '<release version="[^"]*"' "$root/$meta" | head -n1 | cut -d'"' -f2)
[ "$changelog_version" = "$version" ] \
  || problem "changelog's newest entry is $changelog_version, the package is $version"
[ "$meta_version" = "${version%-*}" ] \
  || problem "metainfo's newest release is $meta_version, the package is ${version%-*}"

# The manual pages render without complaint.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  msgs=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  [ -z "$msgs" ] || problem "$(basename "$page"): $msgs"
done

"$root/usr/bin/brenlow-cli" --help | head -n 3
"$root/usr/bin/brenlow-cli" --version
exit "$fail"
