#!/bin/bash
# The installed lane. As the guest's first process (no argument) it readies the overlay for a
# plain Debian boot (systemd as process 1, the user kvuser logged in automatically on tty1, in
# dialout) and hands over to systemd; the unit kv-lane.service then runs this script again with
# "checks": the release package installed with dpkg -i and used as the README says, as that user.
# shellcheck source=tests/vm/guest-lib.sh
. "$(dirname "$0")/guest-lib.sh"
user=kvuser

boot() {
  section "boot: kernel $(uname -r), up at $(cut -d' ' -f1 /proc/uptime) s; systemd takes over"
  useradd -m -s /bin/bash -G dialout "$user"
  systemd_guest_prepare
  mkdir -p /var/log/journal  # persistent (on the overlay): users get their own journal
  mask_units
  # A seat session for the user: automatic login on the first virtual console.
  mkdir -p /etc/systemd/system/getty@tty1.service.d
  cat > /etc/systemd/system/getty@tty1.service.d/autologin.conf <<UNIT
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin $user --noclear %I \$TERM
UNIT
  # The boot goes to a target of its own: the basic system, logind and the seat's login, and the
  # lane; none of the services this machine's root has enabled for itself.
  cat > /etc/systemd/system/kv-lane.target <<UNIT
[Unit]
Description=Korvalen installed lane: the basic system, a login on the seat, the lane
Requires=basic.target
After=basic.target
Wants=systemd-logind.service systemd-user-sessions.service getty@tty1.service kv-lane.service
AllowIsolate=yes
UNIT
  boot_lane "$0" "Korvalen installed lane" "basic.target systemd-logind.service getty@tty1.service"
}


uid() { id -u "$user"; }
# A command as the logged-in user, with the session's runtime folder and bus.
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups env -i HOME="/home/$user" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR="/run/user/$(uid)" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$(uid)/bus" "$@"
}
seat_session() { loginctl list-sessions --no-legend | awk -v u="$user" '$3 == u && $4 == "seat0"' | grep -q .; }
user_manager() { as_user systemctl --user is-system-running 2>/dev/null | grep -Eq 'running|degraded'; }
not() { ! "$@"; }
# unit_state UNIT TEXT: systemctl --user show's ActiveState and SubState of UNIT, on one line.
unit_state() { as_user systemctl --user show -p ActiveState,SubState "$1" | sort | tr '\n' ' ' | grep -q "$2"; }
in_group() { id -nG "$user" | grep -qw "$1"; }
vxd_init_fail() { as_user kvreg export 'HKEY_LOCAL_MACHINE\SOFTWARE\Korvalen' | grep -qx '"Vxd Init"="Fail"'; }

checks() {
  section "systemd $(systemctl --version | head -1 | cut -d' ' -f2) up at $(cut -d' ' -f1 /proc/uptime) s: $(systemctl is-system-running)"
  open_channel
  lane_files_visible
  check "$user has a session on seat0 (automatic login on tty1)" wait_until 60 seat_session
  check "$user's systemd manager runs" wait_until 60 user_manager
  check "$user is in dialout" in_group dialout

  section "dpkg -i $(basename "$KV_DEB")"
  if dpkg -i "$KV_DEB" > /tmp/dpkg.txt 2>&1; then pass "dpkg -i"; else fail "dpkg -i: $(cat /tmp/dpkg.txt)"; fi
  dpkg -L korvalen > /tmp/package-files.txt
  check "systemd finds the user units" test -f /usr/lib/systemd/user/kvd.socket -o -f /lib/systemd/user/kvd.socket

  section "the README's package path, as $user"
  # uinput for the user: the package's postinst loaded the module and applied the udev rule.
  check "dpkg -i loaded uinput" test -d /sys/module/uinput
  getfacl -p /dev/uinput > /tmp/acl.txt 2>&1
  check "getfacl: $user may read and write /dev/uinput" grep -qx "user:$user:rw-" /tmp/acl.txt
  local root="/home/$user/.local/state/korvalen"
  # The machine root and the controller's port, as the README's package steps name them.
  as_user kvreg install
  as_user kvreg port COM1 /dev/ttyS1 > /tmp/port.txt 2>&1 || fail "kvreg port COM1 /dev/ttyS1: $(cat /tmp/port.txt)"
  # "to run kvd at every login", as the README says it.
  stdbuf -oL libinput debug-events > /tmp/libinput.log 2>&1 &
  as_user systemctl --user daemon-reload
  as_user systemctl --user enable --now kvd.socket kvd > /tmp/enable.txt 2>&1 ||
    fail "systemctl --user enable --now kvd.socket kvd: $(cat /tmp/enable.txt)"
  check "systemctl: kvd.socket active" unit_state kvd.socket 'ActiveState=active'
  # Type=notify: active only once kvd said it is ready.
  require "systemctl: kvd.service active (running), so ready" wait_until 30 unit_state kvd.service 'ActiveState=active SubState=running'
  local pid
  pid=$(as_user systemctl --user show -p MainPID --value kvd.service)
  check "kvd runs as $user" test "$(ps -o user= -p "$pid")" = "$user"
  # The unit's sandbox, as systemd scores it (9.8 without one), and kvd working inside it below.
  local exposure
  exposure=$(as_user systemd-analyze security --user kvd.service 2>/dev/null |
    sed -n 's/.*Overall exposure level for kvd.service: \([0-9.]*\).*/\1/p')
  check "systemd-analyze security --user kvd.service: ${exposure:-no score}, under 6" \
    awk -v e="$exposure" 'BEGIN { exit !(e != "" && e + 0 < 6) }'
  check "the driver initialised the controller on ttyS1" wait_for "$root/kvd.log" '"kind":"init","result":"Success"' 60
  libinput list-devices > /tmp/list.txt
  check "libinput list-devices: the device kvd made" grep -q '^Device: *Korvalen Serial Touchscreen$' /tmp/list.txt
  check "libinput: the device is added" wait_for /tmp/libinput.log 'DEVICE_ADDED +Korvalen Serial Touchscreen ' 30
  local l
  l=$(mark /tmp/libinput.log)
  sim "down 512 512" "up"
  check "a touch reaches libinput at 50.00/50.00" wait_after /tmp/libinput.log "$l" 'POINTER_MOTION_ABSOLUTE.*[[:space:]]50.00/ *50.00$' 30
  check "a touch reaches libinput: BTN_LEFT pressed" wait_after /tmp/libinput.log "$l" 'BTN_LEFT \(272\) pressed' 30
  check "a touch reaches libinput: BTN_LEFT released" wait_after /tmp/libinput.log "$l" 'BTN_LEFT \(272\) released' 30
  as_user journalctl --user -u kvd.service --no-pager > /tmp/journal.txt 2>&1
  check "journalctl --user -u kvd: kvd's line naming its input device" \
    grep -q 'kvd: touches move the input device "Korvalen Serial Touchscreen" at /dev/input/event' /tmp/journal.txt

  section "systemctl --user stop kvd"
  as_user systemctl --user stop kvd.service
  check "systemctl: kvd.service inactive" unit_state kvd.service 'ActiveState=inactive'
  check "systemctl: kvd.socket listening" unit_state kvd.socket 'ActiveState=active SubState=listening'
  check '"Vxd Init" is "Fail"' vxd_init_fail
  check "libinput: the device is gone" wait_after /tmp/libinput.log "$l" 'DEVICE_REMOVED +Korvalen Serial Touchscreen ' 30

  section "the first program that opens the device file starts kvd"
  local k
  k=$(mark "$root/kvd.log")
  if as_user kvctl 12 > /tmp/kvctl.txt 2>&1; then pass "kvctl 12 answered: $(tr '\n' ' ' < /tmp/kvctl.txt)"; else fail "kvctl 12: $(cat /tmp/kvctl.txt)"; fi
  check "systemctl: kvd.service active (running) again, started by kvd.socket" unit_state kvd.service 'ActiveState=active SubState=running'
  check "kvd started again and initialised the controller" wait_after "$root/kvd.log" "$k" '"kind":"init","result":"Success"' 30
  as_user systemctl --user disable --now kvd.socket kvd >/dev/null 2>&1
  check '"Vxd Init" is "Fail" after the stop' vxd_init_fail

  section "dpkg --purge korvalen"
  if dpkg --purge korvalen > /tmp/purge.txt 2>&1; then pass "dpkg --purge"; else fail "dpkg --purge: $(cat /tmp/purge.txt)"; fi
  check "dpkg: korvalen is not installed" not dpkg -s korvalen >/dev/null 2>&1
  local left=()
  while read -r f; do [ -d "$f" ] || [ ! -e "$f" ] || left+=("$f"); done < /tmp/package-files.txt
  check "none of the package's files is left (${left[*]:-none})" test ${#left[@]} -eq 0
  as_user systemctl --user daemon-reload
  check "systemctl --user: no kvd units left" not as_user systemctl --user cat kvd.service kvd.socket >/dev/null 2>&1
  finish
}

case "${1:-}" in
  checks) checks ;;
  *) boot ;;
esac
