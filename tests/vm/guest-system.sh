#!/bin/bash
# The system lane. As the guest's first process (no argument) it readies the overlay for a plain
# Debian boot with nobody logged in (systemd as process 1; users alice and bob, who become members
# of the group korvalen, and carol, who does not) and hands over to systemd; the unit
# kv-lane.service then runs this script again with "checks": the release package installed with
# dpkg -i, the system root set up, the port named, the system's kvd enabled, and then the touch
# screen used before anyone logs in, by two members in turn, refused to a non-member, and kept
# across a restart and a kill of kvd.
# shellcheck source=tests/vm/guest-lib.sh
. "$(dirname "$0")/guest-lib.sh"
members=(alice bob)
stranger=carol
sysroot=/var/lib/korvalen

boot() {
  section "boot: kernel $(uname -r), up at $(cut -d' ' -f1 /proc/uptime) s; systemd takes over"
  local u
  for u in "${members[@]}" "$stranger"; do useradd -m -s /bin/bash "$u"; done
  systemd_guest_prepare
  mask_units
  ln -sf /dev/null /etc/systemd/system/getty@tty1.service  # no login anywhere
  # The basic system, logind, udev and the lane: no login anywhere.
  cat > /etc/systemd/system/kv-lane.target <<UNIT
[Unit]
Description=Korvalen system lane: the basic system and the lane, nobody logged in
Requires=basic.target
After=basic.target
Wants=systemd-logind.service kv-lane.service
AllowIsolate=yes
UNIT
  boot_lane "$0" "Korvalen system lane" "basic.target systemd-logind.service"
}


# as USER COMMAND...: the command as that user, with the groups /etc/group gives them now.
as() {
  local u=$1
  shift
  setpriv --reuid="$u" --regid="$u" --init-groups env -i HOME="/home/$u" USER="$u" LOGNAME="$u" \
    PATH=/usr/local/bin:/usr/bin:/bin "$@"
}
not() { ! "$@"; }
nobody_logged_in() { [ -z "$(loginctl list-sessions --no-legend)" ]; }
active() { [ "$(systemctl show -p ActiveState,SubState kvd.service | sort | tr '\n' ' ')" = "ActiveState=active SubState=running " ]; }
kvd_pid() { systemctl show -p MainPID --value kvd.service; }
calibration() { as "$1" kvreg export 'HKEY_LOCAL_MACHINE\SOFTWARE\Korvalen' | grep -E '^"(X1|X2|Y1|Y2)"='; }
same_calibration() { [ "$(calibration "$1")" = "$(cat /tmp/calibration.txt)" ]; }
mode_owner() { [ "$(stat -c '%a %U %G' "$1")" = "$2" ]; }

# touch_reaches_libinput WHO: a touch mid-screen reaches libinput, pressed and released, while WHO
# is at the screen. A touch while the driver still initialises the controller is lost, not
# delayed: then the next one is tried (six in all).
touch_reaches_libinput() {
  local l try
  for try in 1 2 3 4 5 6; do
    l=$(mark /tmp/libinput.log)
    sim "down 512 512" "up"
    if wait_after /tmp/libinput.log "$l" 'BTN_LEFT \(272\) pressed' 10 >/dev/null; then break; fi
  done
  check "$1: a touch reaches libinput: BTN_LEFT pressed (touch $try)" wait_after /tmp/libinput.log "$l" 'BTN_LEFT \(272\) pressed' 1
  check "$1: a touch reaches libinput: BTN_LEFT released" wait_after /tmp/libinput.log "$l" 'BTN_LEFT \(272\) released' 30
}

# refused WHO TOOL ARGS...: the tool fails with one line on standard error.
refused() {
  local who=$1
  shift
  if as "$who" "$@" > /tmp/refused.out 2> /tmp/refused.err; then
    fail "$who: $* was not refused"
    return
  fi
  check "$who: $* refused in one line: $(head -1 /tmp/refused.err)" test "$(wc -l < /tmp/refused.err)" -eq 1
}

checks() {
  section "systemd $(systemctl --version | head -1 | cut -d' ' -f2) up at $(cut -d' ' -f1 /proc/uptime) s: $(systemctl is-system-running)"
  open_channel
  lane_files_visible

  section "dpkg -i $(basename "$KV_DEB"): the system root"
  if dpkg -i "$KV_DEB" > /tmp/dpkg.txt 2>&1; then pass "dpkg -i"; else fail "dpkg -i: $(cat /tmp/dpkg.txt)"; fi
  check "the user korvalen, in dialout and korvalen-uinput" sh -c 'id -nG korvalen | grep -qw dialout && id -nG korvalen | grep -qw korvalen-uinput'
  check "$sysroot: 2770 korvalen korvalen" mode_owner "$sysroot" "2770 korvalen korvalen"
  check "$sysroot/registry.db: 660 korvalen korvalen" mode_owner "$sysroot/registry.db" "660 korvalen korvalen"
  check "/dev/uinput is the group korvalen-uinput's" test "$(stat -c %G /dev/uinput)" = korvalen-uinput
  kvreg install --system > /tmp/install-again.txt 2>&1
  check "kvreg install --system again keeps the root: $(tail -1 /tmp/install-again.txt)" \
    grep -q 'already installed' /tmp/install-again.txt
  local u
  for u in "${members[@]}"; do adduser --quiet "$u" korvalen; done
  as alice kvreg --help > /tmp/help.txt
  check "kvreg --help names the system root for a member" grep -qx "machine root: $sysroot (the system's, for the group korvalen)" /tmp/help.txt
  as alice kvreg port COM1 /dev/ttyS1 > /tmp/port.txt 2>&1 || fail "alice: kvreg port COM1 /dev/ttyS1: $(cat /tmp/port.txt)"
  check "the port named by a member" test "$(readlink "$sysroot/dosdevices/com1")" = /dev/ttyS1

  section "systemctl enable --now kvd, nobody logged in"
  stdbuf -oL libinput debug-events > /tmp/libinput.log 2>&1 &
  systemctl enable --now kvd > /tmp/enable.txt 2>&1 || fail "systemctl enable --now kvd: $(cat /tmp/enable.txt)"
  require "kvd.service active (running), so ready" wait_until 30 active
  check "nobody is logged in" nobody_logged_in
  check "kvd runs as korvalen" test "$(ps -o user= -p "$(kvd_pid)")" = korvalen
  local exposure
  exposure=$(systemd-analyze security kvd.service 2>/dev/null |
    sed -n 's/.*Overall exposure level for kvd.service: \([0-9.]*\).*/\1/p')
  say "  systemd-analyze security kvd.service: ${exposure:-no score}"
  check "systemd-analyze security kvd.service: ${exposure:-no score}, OK or better (under 5)" \
    awk -v e="$exposure" 'BEGIN { exit !(e != "" && e + 0 < 5) }'
  check "libinput: the device is added" wait_for /tmp/libinput.log 'DEVICE_ADDED +Korvalen Serial Touchscreen ' 60
  touch_reaches_libinput "before anyone logs in"

  section "alice (a member) calibrates"
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen]\n"X1"=hex:00,10\n"X2"=hex:00,f0\n"Y1"=hex:00,12\n"Y2"=hex:00,ee\n' > /tmp/calibration.reg
  chmod 644 /tmp/calibration.reg
  check "alice: kvreg import of the calibration" as alice kvreg import /tmp/calibration.reg
  check "alice: kvctl 12 answered by the system's kvd" as alice kvctl 12
  calibration alice > /tmp/calibration.txt
  check "alice: the calibration is stored ($(tr '\n' ' ' < /tmp/calibration.txt))" grep -qx '"X1"=hex:00,10' /tmp/calibration.txt
  touch_reaches_libinput alice

  section "bob (a member) sees the same calibration"
  check "bob: kvreg export shows alice's calibration" same_calibration bob
  check "bob: kvctl 12 answered" as bob kvctl 12
  touch_reaches_libinput bob
  touch_reaches_libinput "alice again"

  section "carol (not a member) is refused and changes nothing"
  # Without a root of her own the readers find none; the writers would make her one, so they are
  # pointed at the system root.
  refused carol kvctl 12
  refused carol kvreg export
  local tool
  for tool in "kvctl 12" "kvreg export" "kvreg import /tmp/calibration.reg" "kvreg port COM2 /dev/ttyS1" \
    "kvreg install"; do
    # shellcheck disable=SC2086
    refused carol env KORVALEN_ROOT="$sysroot" $tool
  done
  check "the calibration is unchanged" same_calibration alice
  check "carol has no root of her own" not test -e /home/carol/.local/state/korvalen

  section "systemctl restart kvd, kill -9 of kvd: nothing lost"
  local before
  before=$(kvd_pid)
  systemctl restart kvd
  require "kvd.service active again after the restart" wait_until 30 active
  check "a new kvd after the restart" test "$(kvd_pid)" != "$before"
  check "bob: the calibration after the restart" same_calibration bob
  touch_reaches_libinput "after the restart"
  before=$(kvd_pid)
  kill -9 "$before"
  require "kvd.service restarted by systemd after kill -9" wait_until 30 sh -c "[ \"\$(systemctl show -p MainPID --value kvd.service)\" != $before ] && [ \"\$(systemctl show -p MainPID --value kvd.service)\" != 0 ]"
  require "kvd.service active after kill -9" wait_until 30 active
  check "alice: the calibration after kill -9" same_calibration alice
  check "alice: kvctl 12 answered after kill -9" wait_until 30 as alice kvctl 12
  touch_reaches_libinput "after kill -9"
  journalctl -u kvd.service --no-pager > /tmp/journal.txt 2>&1
  finish
}

case "${1:-}" in
  checks) checks ;;
  *) boot ;;
esac
