#!/bin/bash
# Runs in the guest, in the chroot of the host's root: udev with the Debian
# package's example rule, a technician who is not root, then the cases.
# $1: the results folder (shared with the host), $2: the folder of the programs,
# $3: the udev package's files, $4: the line to the host.
set -u
results="$1" bin="$2" udev="$3" ctl="$4"
here="$(dirname "$0")"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root SYSTEMD_IGNORE_CHROOT=1
# The udev package over the root (/lib and /bin are links into /usr here).
tar -C "$udev" -cf - . | tar -C / -xf - --keep-directory-symlink
cp "$here/../../packaging/udev/60-varo-serial.rules" /etc/udev/rules.d/
# The technician: in dialout, not root.
echo "tech:x:1500:1500:technician:/home/tech:/bin/sh" >> /etc/passwd
echo "tech:x:1500:" >> /etc/group
sed -i 's/^\(dialout:x:[0-9]*:\)\(.*\)$/\1\2,tech/; s/^\(dialout:x:[0-9]*:\),/\1/' /etc/group
mkdir -p /home/tech && chown 1500:1500 /home/tech
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=60
echo ready > "$ctl"
/usr/bin/python3 "$here/cases.py" "$results" "$ctl" "$bin" $(tr ' ' '\n' < /proc/cmdline | sed -n 's/^varo\.cases=//p' | tr ',' ' ') > "$results/cases.log" 2>&1
echo "cases ended with $?" >> "$results/cases.log"
echo done > "$ctl"
