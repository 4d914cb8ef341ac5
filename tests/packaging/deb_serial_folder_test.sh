#!/usr/bin/env bash
# The Debian package on a station's first day: its maintainer script makes the
# serial logs' folder for its group, and a technician of that group (no root,
# no settings at all) numbers a simulated device with the packaged varo.
# The package is unpacked into a root of the test's own and its script run
# there (DPKG_ROOT); the technician's run sees that root's /var/lib through a
# mount namespace of its own. Nothing on the machine is installed or changed.
# Usage: deb_serial_folder_test.sh BUILD_DIR LOG_DIR GROUP
# Exit 77 (skipped) without root or mount namespaces.
set -uo pipefail
build=$1 log_dir=$2 group=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIPPED: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root (a user of its own, a mount namespace)"
unshare --mount true 2>/dev/null || skip "no mount namespaces here"
for tool in cpack dpkg-deb setpriv groupadd; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb=$(find "$work/out" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -w)" -eq 1 ] || { echo "FAIL: expected one .deb, got [$deb]"; exit 1; }

# dpkg removes what a package ships: the folder is made, not shipped, so the
# logs stay when the package goes (removed or purged).
if dpkg-deb --contents "$deb" | awk '{ print $6 }' | grep -q "^\.${log_dir%/}/\?$"; then
  fail "the package ships $log_dir, so removing it would take the logs"
fi

root=$work/root
dpkg-deb -R "$deb" "$root"
[ -x "$root/DEBIAN/postinst" ] || { echo "FAIL: no executable postinst"; exit 1; }
mkdir -p "$root/etc"
for f in group gshadow passwd shadow login.defs; do
  [ -f "/etc/$f" ] && cp -p "/etc/$f" "$root/etc/$f"
done

# Configured twice, as an upgrade does: one group, the folder as wanted.
for run in install upgrade; do
  DPKG_ROOT=$root "$root/DEBIAN/postinst" configure >"$work/postinst.log" 2>&1 ||
    { cat "$work/postinst.log"; fail "postinst configure ($run) failed"; }
done
[ "$(grep -c "^$group:" "$root/etc/group")" -eq 1 ] || fail "the group $group is not made exactly once"
gid=$(awk -F: -v g="$group" '$1 == g { print $3; exit }' "$root/etc/group")
[ -n "$gid" ] || { echo "FAIL: no group $group"; exit 1; }
folder=$root$log_dir
mode=$(stat -c '%a %U %g' "$folder" 2>&1)
[ "$mode" == "2775 root $gid" ] || fail "the folder is [$mode], not [2775 root $gid]"

# A technician: user and group nobody, a member of the group, an empty home,
# nothing set. The simulator runs as the same user, so its pty is theirs.
home=$work/home
mkdir "$home" && chown 65534:65534 "$home"
cat >"$work/technician.sh" <<'SH'
bin=$1
exec 3< <("$bin/varo" sim --state "$HOME/sim.json")
sim=$!
read -r -t 30 pty <&3 || { echo "the simulator printed no port"; exit 1; }
"$bin/varo" serial --port "$pty" --next --create-log --info "first day"
rc=$?
kill "$sim"
wait "$sim" 2>/dev/null
exit $rc
SH
out=$(unshare --mount sh -c 'mount --bind "$1/var/lib" /var/lib &&
  exec setpriv --reuid=65534 --regid=65534 --groups="$2" env -i HOME="$3" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    bash "$4" "$1/usr/bin"' sh "$root" "$gid" "$home" "$work/technician.sh" 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || fail "varo serial --next --create-log as a technician exited $rc"
logs=("$folder"/*.serial)
if [ ! -f "${logs[0]}" ] || [ "${#logs[@]}" -ne 1 ]; then
  fail "no serial log in $log_dir: $(ls -la "$folder")"
else
  line=$(head -c 6 "${logs[0]}")
  [ "$line" == "00001 " ] || fail "the log's first line does not hold 00001: $(cat "${logs[0]}")"
  owner=$(stat -c '%u %g' "${logs[0]}")
  [ "$owner" == "65534 $gid" ] || fail "the log belongs to [$owner], not to the technician and group $gid"
  grep -q "first day" "${logs[0]}" || fail "the log line lacks its info text"
fi
grep -Eq '"serial": ?1[,}]' "$home/sim.json" || fail "the device does not hold serial 1: $(cat "$home/sim.json")"

# Whatever maintainer scripts run at removal and purge leave the logs.
for script in prerm:remove postrm:remove postrm:purge; do
  name=${script%%:*} action=${script##*:}
  [ -x "$root/DEBIAN/$name" ] || continue
  DPKG_ROOT=$root "$root/DEBIAN/$name" "$action" || fail "$name $action failed"
done
[ -f "${logs[0]}" ] || fail "the log went with the package"

[ "$failures" -eq 0 ] || exit 1
echo "serial log folder checks passed"
