#!/usr/bin/env bash
# The virtual-machine lanes on the release build and its package (as root: QEMU shares this
# machine's root with the guest):
#   tests/vm/run.sh [kernel|installed|system]...     every lane when none is named
# kernel: kvd on a real kernel's serial line and uinput, read back by evtest, udev and libinput;
# installed: the .deb installed with dpkg -i in a guest booted with systemd, used as its user;
# system: the package's system kvd from boot, used by two members of the group korvalen in turn and
# refused to a non-member.
# The guest's kernel and initramfs are kept in $KV_VM_CACHE (default build-vm/), per kernel version.
set -euo pipefail
cd "$(dirname "$0")/../.."
cache=${KV_VM_CACHE:-build-vm}
kernel_dir=$(tests/vm/prepare.sh "$cache")
deb=$(ls -t build-release/korvalen_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "tests/vm/run.sh: no package in build-release/ (cpack -G DEB there first)" >&2; exit 1; }
lanes=("$@")
[ ${#lanes[@]} -gt 0 ] || lanes=(kernel installed system)
status=0
for lane in "${lanes[@]}"; do
  python3 tests/vm/run-lane.py --lane "$lane" --bin build-release/bin --deb "$deb" --kernel-dir "$kernel_dir" ||
    status=1
done
exit $status
