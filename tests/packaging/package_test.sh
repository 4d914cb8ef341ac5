#!/usr/bin/env bash
# Builds the Debian package from the build folder into a folder of its own and
# checks it as a user and as Debian's tools would: its file list, the programs
# run from the unpacked tree, desktop entry, AppStream data, lintian, man pages.
# Usage: package_test.sh BUILD_DIR VERSION DEB_NAME METAINFO_ID APP_ID|-
#   APP_ID is the window's desktop id, or - when the build has no window program.
set -uo pipefail
build=$1 version=$2 deb_name=$3 metainfo_id=$4 app_id=$5
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli lintian man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (./dev installs it)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cpack installs into a staging tree under -B; of the build folder it writes only install_manifest.txt.
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb=$(find "$work/out" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -w)" -eq 1 ] || { cat "$work/cpack.log"; echo "FAIL: expected one .deb, got [$deb]"; exit 1; }
echo "package: $(basename "$deb")"

doc=usr/share/doc/$deb_name
expected=(
  usr/bin/varo
  usr/share/man/man1/varo.1.gz
  usr/share/bash-completion/completions/varo
  "usr/share/metainfo/$metainfo_id.metainfo.xml"
  "$doc/README.md"
  "$doc/copyright"
  "$doc/changelog.gz"
  "$doc/examples/60-varo-serial.rules"
)
if [ "$app_id" != - ]; then
  expected+=(
    usr/bin/Loader
    usr/share/man/man1/Loader.1.gz
    "usr/share/applications/$app_id.desktop"
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  )
fi

# Exactly these files: no tests, benchmarks or build tools slip in.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/have"
printf '%s\n' "${expected[@]}" | sort >"$work/want"
missing=$(comm -23 "$work/want" "$work/have")
extra=$(comm -13 "$work/want" "$work/have")
[ -z "$missing" ] || fail "missing from the package:" $missing
[ -z "$extra" ] || fail "not expected in the package:" $extra

fields=$(dpkg-deb --field "$deb" Package Version Depends)
echo "$fields"
grep -qx "Version: $version" <<<"$fields" || fail "package version is not $version"
grep -q '^Depends: .*libqt6core6' <<<"$fields" || fail "Depends does not come from the libraries (no libqt6core6)"

# The programs from the unpacked tree, not from a system install.
root=$work/root
dpkg-deb -x "$deb" "$root"
out=$("$root/usr/bin/varo" --version 2>&1)
[ "$out" == "varo $version" ] || fail "varo --version printed [$out], not [varo $version]"
if ! out=$("$root/usr/bin/varo" inspect builtin 2>&1); then
  fail "varo inspect builtin failed: $out"
elif ! grep -q '^Checksum: *OK' <<<"$out"; then
  fail "varo inspect builtin shows no good checksum: $out"
fi

if [ "$app_id" != - ]; then
  out=$(desktop-file-validate "$root/usr/share/applications/$app_id.desktop" 2>&1)
  [ -z "$out" ] || fail "desktop-file-validate: $out"
fi
out=$(appstreamcli validate --no-net --explain "$root/usr/share/metainfo/$metainfo_id.metainfo.xml" 2>&1) ||
  fail "appstreamcli validate: $out"

# Lintian errors fail; warnings are listed for the record.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
cat "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"

for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $(basename "$page"): $warnings"
  grep -q 'EXIT STATUS' <<<"$(MANWIDTH=80 man -l "$page" 2>/dev/null)" || fail "man $(basename "$page") shows no EXIT STATUS"
done

[ "$failures" -eq 0 ] || exit 1
echo "package checks passed"
