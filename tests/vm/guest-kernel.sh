#!/bin/bash
# The kernel lane, as the guest's first process: kvd on the guest's real serial line ttyS1 (the
# controller is touchsim on the host), its uinput devices read back by evtest, udev and libinput.
# shellcheck source=tests/vm/guest-lib.sh
. "$(dirname "$0")/guest-lib.sh"
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
section "boot"
pass "kernel $(uname -r) up at $(cut -d' ' -f1 /proc/uptime) s"
finish
