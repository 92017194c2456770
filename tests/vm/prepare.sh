#!/usr/bin/env bash
# Makes the guest's kernel and initramfs, once per kernel package version:
#   tests/vm/prepare.sh CACHE_DIR     prints the folder holding vmlinuz and initrd.img
# The kernel is Debian's own linux-image-amd64, fetched with apt-get download (never installed on
# this machine); the initramfs is busybox-static, tests/vm/init and the few modules the guest
# needs before its root is there, plus those its tools load later (uinput, evdev; usbserial and
# ftdi_sio when an adapter is plugged in).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$(realpath -m "${1:?usage: prepare.sh CACHE_DIR}")
mkdir -p "$cache"

# The metapackage names the kernel package of the release; its version keys the cache.
if ! apt-cache show linux-image-amd64 >/dev/null 2>&1; then apt-get update -qq; fi
meta_version=$(apt-cache policy linux-image-amd64 | awk '/Candidate:/ {print $2}')
kernel_pkg=$(apt-cache show "linux-image-amd64=$meta_version" | awk -F': ' '/^Depends:/ {print $2}' |
  tr ',' '\n' | awk '/linux-image-[0-9]/ {print $1; exit}')
[ -n "$kernel_pkg" ] || { echo "prepare.sh: cannot tell which kernel linux-image-amd64 $meta_version names" >&2; exit 1; }
kernel_version=$(apt-cache policy "$kernel_pkg" | awk '/Candidate:/ {print $2}')
# A new init or module list makes a new initramfs.
init_sum=$(cat "$here/init" "$here/prepare.sh" | sha256sum | cut -c1-12)
out="$cache/$kernel_pkg-$kernel_version-$init_sum"
if [ -f "$out/initrd.img" ] && [ -f "$out/vmlinuz" ]; then echo "$out"; exit 0; fi

work=$(mktemp -d "$cache/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
deb="$cache/${kernel_pkg}_${kernel_version}_amd64.deb"
if [ ! -f "$deb" ]; then
  # apt's sandbox user may not write here; the download is checked against the archive's
  # signed index by apt either way.
  (cd "$work" && apt-get download -q "$kernel_pkg=$kernel_version" 2>&1 | grep -v 'unsandboxed' >&2 || true)
  mv "$work"/"${kernel_pkg}"_*.deb "$deb"
fi
dpkg-deb -x "$deb" "$work/pkg"
release=$(ls "$work/pkg/lib/modules")
depmod -b "$work/pkg" "$release"

# The modules and what they depend on, in load order (init loads them with insmod).
ird="$work/initrd"
mkdir -p "$ird"/{bin,dev,proc,sys,mnt,newroot,lib/modules/"$release"}
# xhci_pci, usbserial and ftdi_sio: the kernel lane's USB-serial adapter (QEMU's usb-serial).
modules=(virtio_pci 9pnet_virtio 9p overlay uinput evdev xhci_pci usbserial ftdi_sio)
# Each line is "insmod PATH [OPTIONS]"; the path may hold spaces (a cache in a folder that does).
modprobe -d "$work/pkg" -S "$release" --show-depends -a "${modules[@]}" |
  sed -n 's/^insmod \(.*\.ko\(\.[a-z]*\)\{0,1\}\)\( .*\)\{0,1\} *$/\1/p' | awk '!seen[$0]++' > "$work/order"
while read -r ko; do
  rel=${ko#"$work/pkg/lib/modules/$release/"}
  mkdir -p "$ird/lib/modules/$release/$(dirname "$rel")"
  cp "$ko" "$ird/lib/modules/$release/$rel"
  echo "$rel" >> "$ird/lib/modules/load-order"
done < "$work/order"
cp "$work/pkg/lib/modules/$release"/modules.{order,builtin,builtin.modinfo} "$ird/lib/modules/$release/"
depmod -b "$ird" "$release"
cp /bin/busybox "$ird/bin/busybox"
ln -s busybox "$ird/bin/sh"
install -m 0755 "$here/init" "$ird/init"
(cd "$ird" && find . | LC_ALL=C sort | busybox cpio -o -H newc | gzip -1) > "$work/initrd.img"

mkdir -p "$out.new"
cp "$work/pkg/boot/vmlinuz-$release" "$out.new/vmlinuz"
mv "$work/initrd.img" "$out.new/initrd.img"
echo "$release" > "$out.new/release"
rm -rf "$out" && mv "$out.new" "$out"
echo "$out"
