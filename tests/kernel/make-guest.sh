#!/usr/bin/env bash
# Makes the guest of the kernel tier in CACHE (default ~/.cache/varo/kernel-tier):
# Debian's kernel and udev packages (apt-get download, never installed on this
# machine) unpacked, and an initramfs of busybox, the few modules the tier
# needs and tests/kernel/init. Prints the folder of the guest: its vmlinuz,
# initrd.gz and udev/ (the udev package's files, laid over the host's root in
# the guest). Made once per kernel version; a later run only prints the folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${VARO_KERNEL_CACHE:-$HOME/.cache/varo/kernel-tier}"
mkdir -p "$cache"
cd "$cache"

# The kernel the metapackage names today, and the udev of this release.
kernel_pkg="$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
[ -n "$kernel_pkg" ] || { echo "make-guest: no linux-image-amd64 in the package lists (apt-get update?)" >&2; exit 1; }
udev_version="$(apt-cache policy udev | awk '/Candidate:/ {print $2}')"
guest="$cache/$kernel_pkg-udev-$udev_version"
inputs_sum="$(cat "$here/init" "$here/make-guest.sh" | sha256sum | cut -c1-16)"
if [ -f "$guest/ready" ] && [ "$(cat "$guest/ready")" = "$inputs_sum" ]; then echo "$guest"; exit 0; fi

fetch() {  # the .deb of package $1 in the cache, downloaded when missing
  local deb
  deb="$(ls "$1"_*.deb 2>/dev/null | head -n1 || true)"
  if [ -z "$deb" ]; then
    apt-get download -q "$1" >&2 2>/dev/null || apt-get download "$1" >&2
    deb="$(ls "$1"_*.deb | head -n1)"
  fi
  echo "$cache/$deb"
}
kernel_deb="$(fetch "$kernel_pkg")"
udev_deb="$(fetch udev)"

rm -rf "$guest.tmp" && mkdir -p "$guest.tmp/kernel" "$guest.tmp/udev" "$guest.tmp/initramfs"
dpkg-deb -x "$kernel_deb" "$guest.tmp/kernel"
dpkg-deb -x "$udev_deb" "$guest.tmp/udev"
release="$(ls "$guest.tmp/kernel/lib/modules")"
cp "$guest.tmp/kernel/boot/vmlinuz-$release" "$guest.tmp/vmlinuz"

# The modules and what they depend on, in an order insmod takes them.
mods="$guest.tmp/kernel/lib/modules/$release/kernel"
declare -A path_of=() loaded=()
while IFS= read -r f; do n="$(basename "$f" .ko)"; path_of["${n//-/_}"]="$f"; done < <(find "$mods" -name '*.ko')
order=()
add_module() {
  local name="${1//-/_}" dep
  [ -n "${loaded[$name]:-}" ] && return
  loaded[$name]=1
  [ -n "${path_of[$name]:-}" ] || { echo "make-guest: module $name is not in the kernel package" >&2; exit 1; }
  for dep in $(busybox strings "${path_of[$name]}" | sed -n "s/^depends=//p" | tr "," " "); do add_module "$dep"; done
  order+=("$name")
}
for m in virtio_pci virtio_console 9pnet_virtio 9p overlay xhci_pci usbserial ftdi_sio; do add_module "$m"; done

root="$guest.tmp/initramfs"
mkdir -p "$root/bin" "$root/lib/modules" "$root/proc" "$root/sys" "$root/dev" "$root/host" "$root/rw" "$root/newroot"
cp /bin/busybox "$root/bin/busybox"
for m in "${order[@]}"; do cp "${path_of[$m]}" "$root/lib/modules/$m.ko"; done
printf '%s\n' "${order[@]}" > "$root/lib/modules/order"
cp "$here/init" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) > "$guest.tmp/initrd.gz"
rm -rf "$guest.tmp/kernel" "$guest.tmp/initramfs"
echo "$inputs_sum" > "$guest.tmp/ready"
rm -rf "$guest" && mv "$guest.tmp" "$guest"
echo "$guest"
