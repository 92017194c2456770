#!/bin/bash
# The kernel lane, as the guest's first process: kvd (the release build) on the guest's own
# serial line ttyS1, whose far end is touchsim on the host, as a plain user in dialout; its uinput
# devices read back by evtest, udev (systemd-udevd) and libinput, as a desktop would see them.
# shellcheck source=tests/vm/guest-lib.sh
. "$(dirname "$0")/guest-lib.sh"
fresh_tmpfs /run mode=1777  # as a bare tmpfs mount makes it
fresh_tmpfs /tmp mode=1777
lane_files_visible
mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
section "boot: kernel $(uname -r), up at $(cut -d' ' -f1 /proc/uptime) s"
open_channel
modprobe uinput && modprobe evdev
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add && udevadm settle
useradd -m -G dialout kvtest
setfacl -m u:kvtest:rw /dev/uinput  # what the seat's uaccess gives the desktop user
export KORVALEN_ROOT=/home/kvtest/kvroot
user_cmd=(setpriv --reuid=kvtest --regid=kvtest --init-groups env HOME=/home/kvtest KORVALEN_ROOT="$KORVALEN_ROOT")
as_user() { "${user_cmd[@]}" "$@"; }
as_user "$KV_BIN/kvreg" install
as_user "$KV_BIN/kvreg" import "$KV_SRC/scripts/com1.reg"
as_user ln -s /dev/ttyS1 "$KORVALEN_ROOT/dosdevices/com1"
kvdlog=$KORVALEN_ROOT/run/kvd.log
kvctl() { as_user "$KV_BIN/kvctl" "$@" >/dev/null; }

# kvd --pointer MODE in the background: sets kvd_pid, device (and right_device for touchscreen).
start_kvd() {
  local from
  from=$(mark "$kvdlog" 2>/dev/null || echo 0)
  "${user_cmd[@]}" "$KV_BIN/kvd" --pointer "$1" --log "$kvdlog" 2>>/tmp/kvd.err &
  kvd_pid=$!
  require "kvd --pointer $1 initialised the controller on ${line_name:-ttyS1}" \
    wait_after "$kvdlog" "$from" '"kind":"init","result":"Success"' 60
  local line
  line=$(lines_after "$kvdlog" "$from" | grep -m1 '"kind":"pointer"')
  device=$(sed -n 's/.*"device":"\([^"]*\)".*/\1/p' <<<"$line")
  right_device=$(sed -n 's/.*"right_device":"\([^"]*\)".*/\1/p' <<<"$line")
  require "kvd --pointer $1 made its input device ($line)" test -n "$device"
  udevadm settle
}
# Readers of a device: evtest on NODE into FILE, until the device goes.
start_evtest() {
  stdbuf -oL evtest "$1" >"$2" 2>&1 &
  require "evtest $1 reads the device" wait_for "$2" 'Testing \.\.\.' 20
}
# libinput on the seat (udev back end), as a compositor sees the devices.
start_libinput() {
  stdbuf -oL libinput debug-events >/tmp/libinput.log 2>&1 &
  libinput_pid=$!
}
libinput_has() { wait_after /tmp/libinput.log "$1" "$2" "${3:-30}" >/dev/null; }
evtest_has() { wait_after "$1" "$2" "$3" "${4:-30}" >/dev/null; }
# button_history FILE MARK BUTTON VALUES: the button's values at evtest since MARK, e.g. 10.
button_history() { [ "$(lines_after "$1" "$2" | grep -o "($3), value [01]" | cut -d' ' -f3 | tr -d '\n')" = "$4" ]; }
not() { ! "$@"; }
# low_latency_flag DEVICE: 1 or 0, the serial driver's ASYNC_LOW_LATENCY (TIOCGSERIAL), as root.
low_latency_flag() {
  python3 -c '
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
ss = fcntl.ioctl(fd, 0x541E, bytes(72))  # TIOCGSERIAL, struct serial_struct
print(1 if struct.unpack_from("iiIii", ss)[4] & 0x2000 else 0)' "$1"
}
# clear_low_latency DEVICE: what a killed kvd left on, put off as root.
clear_low_latency() {
  python3 -c '
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
ss = bytearray(fcntl.ioctl(fd, 0x541E, bytes(72)))
struct.pack_into("i", ss, 16, struct.unpack_from("i", ss, 16)[0] & ~0x2000)
fcntl.ioctl(fd, 0x541F, bytes(ss))  # TIOCSSERIAL' "$1"
}

section "kvd --pointer uinput: the absolute pointer"
ttys1_flag=$(low_latency_flag /dev/ttyS1)
start_libinput
start_kvd uinput
check "the device node is named in the log and on standard error" grep -q "at $device" /tmp/kvd.err
check "kvd holds ttyS1 with low latency (the 8250's flag)" grep -q '"event":"opened".*"device":"/dev/ttyS1","low_latency":"on"' "$kvdlog"
check "ttyS1's low-latency flag is set while kvd holds it (it was $ttys1_flag)" test "$(low_latency_flag /dev/ttyS1)" = 1
start_evtest "$device" /tmp/evtest.log
check "evtest: name" grep -q 'Input device name: "Korvalen Serial Touchscreen"' /tmp/evtest.log
check "evtest: bus RS-232, vendor 4b56, product 3509" grep -q 'Input device ID: bus 0x13 vendor 0x4b56 product 0x3509' /tmp/evtest.log
axis_range() { grep -A4 "($2)" "$1" | grep -Eq "Min +$3\$" && grep -A4 "($2)" "$1" | grep -Eq "Max +$4\$"; }
for axis in ABS_X ABS_Y; do
  check "evtest: $axis 0..65535" axis_range /tmp/evtest.log $axis 0 65535
done
check "evtest: BTN_LEFT" grep -q '(BTN_LEFT)' /tmp/evtest.log
check "evtest: BTN_RIGHT" grep -q '(BTN_RIGHT)' /tmp/evtest.log
check "evtest: property INPUT_PROP_POINTER" grep -q 'Property type 0 (INPUT_PROP_POINTER)' /tmp/evtest.log
udevadm info "$device" > /tmp/udev.txt
check "udev: ID_INPUT=1" grep -qx 'E: ID_INPUT=1' /tmp/udev.txt
check "udev: ID_INPUT_MOUSE=1 (an absolute pointer, as a virtual machine's tablet)" grep -qx "E: ID_INPUT_MOUSE=1" /tmp/udev.txt
check "udev: not a touchscreen" not grep -q ID_INPUT_TOUCHSCREEN /tmp/udev.txt
libinput list-devices > /tmp/list.txt
# capabilities FILE NAME CAPS: libinput list-devices' entry for the device NAME.
capabilities() { grep -A12 "^Device: *$2\$" "$1" | grep -m1 '^Capabilities:' | grep -Eq "^Capabilities: +$3 *\$"; }
check "libinput list-devices: a pointer" capabilities /tmp/list.txt 'Korvalen Serial Touchscreen' pointer
libinput_has 0 'DEVICE_ADDED +Korvalen Serial Touchscreen ' || fail "libinput did not add the device: $(cat /tmp/libinput.log)"

# A touch at controller units (X, Y): ABS values at evtest and the position in percent at libinput.
touch_reads() {
  local x=$1 y=$2 abs_x=$3 abs_y=$4 pct=$5 e l
  e=$(mark /tmp/evtest.log); l=$(mark /tmp/libinput.log)
  sim "down $x $y" "up"
  evtest_has /tmp/evtest.log "$e" 'code 272 \(BTN_LEFT\), value 0' || { fail "touch ($x, $y): no release at evtest"; return; }
  check "touch ($x, $y): evtest ABS_X $abs_x" evtest_has /tmp/evtest.log "$e" "code 0 \(ABS_X\), value $abs_x$" 1
  check "touch ($x, $y): evtest ABS_Y $abs_y" evtest_has /tmp/evtest.log "$e" "code 1 \(ABS_Y\), value $abs_y$" 1
  check "touch ($x, $y): evtest BTN_LEFT 1 then 0" button_history /tmp/evtest.log "$e" BTN_LEFT '10'
  check "touch ($x, $y): libinput BTN_LEFT pressed" libinput_has "$l" 'BTN_LEFT \(272\) pressed'
  check "touch ($x, $y): libinput at$pct" libinput_has "$l" "POINTER_MOTION_ABSOLUTE.*	$pct\$"
  check "touch ($x, $y): libinput BTN_LEFT released" libinput_has "$l" 'BTN_LEFT \(272\) released' 
}
touch_reads 512 512 32768 32768 ' 50.00/ 50.00'
touch_reads 0 0 0 0 '  0.00/  0.00'
touch_reads 1023 1023 65472 65472 ' 99.90/ 99.90'

section "the right button"
kvctl 4 01  # Swap on, as the control panel's Apply sends it
e=$(mark /tmp/evtest.log); l=$(mark /tmp/libinput.log)
sim "down 256 768" "up"
check "Swap: a touch is BTN_RIGHT at evtest" evtest_has /tmp/evtest.log "$e" 'code 273 \(BTN_RIGHT\), value 0'
check "Swap: libinput BTN_RIGHT pressed and released" libinput_has "$l" 'BTN_RIGHT \(273\) released'
check "Swap: no BTN_LEFT" button_history /tmp/evtest.log "$e" BTN_LEFT ""
kvctl 4 00
kvctl 5  # the one-shot right click (sidekey's button)
e=$(mark /tmp/evtest.log)
sim "down 256 768" "up"
check "one-shot right click: the next touch is BTN_RIGHT" evtest_has /tmp/evtest.log "$e" 'code 273 \(BTN_RIGHT\), value 0'
e=$(mark /tmp/evtest.log)
sim "down 256 768" "up"
check "one-shot right click: the touch after it is BTN_LEFT again" evtest_has /tmp/evtest.log "$e" 'code 272 \(BTN_LEFT\), value 0'

section "the serial line lost and back"
t=$(mark "$RESULTS/touchsim.log")
host_request restart && pass "touchsim restarted on a new pseudo-terminal, QEMU's ttyS1 re-pointed to it"
kvctl 3 03FC03FC  # Initial, as the control panel re-initialises the controller
check "the new controller got the driver's initialisation" wait_after "$RESULTS/touchsim.log" "$t" '^cmd ' 30
e=$(mark /tmp/evtest.log)
sim "down 768 256" "up"
check "touches work again: ABS_X 49152" evtest_has /tmp/evtest.log "$e" 'code 0 \(ABS_X\), value 49152$'
check "touches work again: released" evtest_has /tmp/evtest.log "$e" 'code 272 \(BTN_LEFT\), value 0'

section "kvd killed in the middle of a touch"
e=$(mark /tmp/evtest.log); l=$(mark /tmp/libinput.log)
sim "down 300 300"
check "the touch is down at evtest" evtest_has /tmp/evtest.log "$e" 'code 272 \(BTN_LEFT\), value 1'
check "the touch is down at libinput" libinput_has "$l" 'BTN_LEFT \(272\) pressed'
kill -KILL "$kvd_pid"
wait "$kvd_pid" 2>/dev/null
check "libinput: the device is removed" libinput_has "$l" 'DEVICE_REMOVED +Korvalen Serial Touchscreen '
released_before_removal() { lines_after /tmp/libinput.log "$1" | sed '/DEVICE_REMOVED/q' | grep -q 'BTN_LEFT (272) released'; }
check "libinput: BTN_LEFT released before the device went" released_before_removal "$l"
udevadm settle
check "the device node is gone" test ! -e "$device"
check "the kernel lists no Korvalen device" not grep -q Korvalen /proc/bus/input/devices
sim "up"
check "a killed kvd could not give ttyS1 its low-latency flag back" test "$(low_latency_flag /dev/ttyS1)" = 1
clear_low_latency /dev/ttyS1

section "kvd --pointer touchscreen: the direct-touch device"
start_kvd touchscreen
start_evtest "$device" /tmp/evtest-ts.log
check "the right-click companion device is there ($right_device)" test -c "$right_device"
check "evtest: property INPUT_PROP_DIRECT" grep -q 'Property type 1 (INPUT_PROP_DIRECT)' /tmp/evtest-ts.log
for code in BTN_TOUCH ABS_X ABS_Y ABS_MT_SLOT ABS_MT_POSITION_X ABS_MT_POSITION_Y ABS_MT_TRACKING_ID; do
  check "evtest: $code" grep -q "($code)" /tmp/evtest-ts.log
done
has_resolution() { grep -A6 '(ABS_X)' "$1" | grep -Eq 'Resolution +[1-9]'; }
check "evtest: ABS_X has a resolution" has_resolution /tmp/evtest-ts.log
udevadm info "$device" > /tmp/udev-ts.txt
check "udev: ID_INPUT_TOUCHSCREEN=1" grep -qx 'E: ID_INPUT_TOUCHSCREEN=1' /tmp/udev-ts.txt
libinput list-devices > /tmp/list-ts.txt
check "libinput list-devices: a touch device" capabilities /tmp/list-ts.txt 'Korvalen Serial Touchscreen' touch
check "libinput list-devices: the right-click companion is a pointer" capabilities /tmp/list-ts.txt 'Korvalen Serial Touchscreen Right Click' pointer
libinput_has 0 'DEVICE_ADDED +Korvalen Serial Touchscreen .*cap:t' || fail "libinput did not add the touchscreen (cap:t): $(tail -5 /tmp/libinput.log)"
for p in "512 512 50.00 50.00" "0 0 0.00 0.00" "1023 1023 99.90 99.90"; do
  read -r x y px py <<<"$p"
  pct="$px/$py"
  l=$(mark /tmp/libinput.log)
  sim "down $x $y" "up"
  check "touch ($x, $y): libinput TOUCH_DOWN at $pct" libinput_has "$l" "TOUCH_DOWN.*[[:space:]]$px/ *$py "
  check "touch ($x, $y): libinput TOUCH_UP" libinput_has "$l" 'TOUCH_UP'
done
kvctl 5
l=$(mark /tmp/libinput.log)
sim "down 256 768" "up"
check "one-shot right click: the companion moves to the touch (25.00/75.00)" libinput_has "$l" 'POINTER_MOTION_ABSOLUTE.*[[:space:]]25.00/ *75.00$'
check "one-shot right click: BTN_RIGHT pressed and released" libinput_has "$l" 'BTN_RIGHT \(273\) released'
no_contact() { ! lines_after /tmp/libinput.log "$1" | grep -q TOUCH_DOWN; }
check "one-shot right click: no contact on the touchscreen" no_contact "$l"
kill -TERM "$kvd_pid"
wait "$kvd_pid"
check "kvd --pointer touchscreen stopped with status 0" test $? -eq 0
removed_count() { [ "$(lines_after /tmp/libinput.log "$1" | grep -c 'DEVICE_REMOVED.*Korvalen')" -eq "$2" ]; }
check "libinput: both devices removed" wait_until 30 removed_count "$l" 2
kill "$libinput_pid" 2>/dev/null
check "ttyS1 has its own low-latency flag ($ttys1_flag) back" test "$(low_latency_flag /dev/ttyS1)" = "$ttys1_flag"

section "a USB-serial adapter (QEMU's usb-serial, ftdi_sio) plugged in while the guest runs"
usb_link() { for l in /dev/serial/by-id/usb-*; do [ -e "$l" ] && echo "$l" && return; done; }
has_usb_link() { [ -n "$(usb_link)" ]; }
# The adapter's latency timer in ms, through the by-id link (its ttyUSB number may change).
latency_timer() { cat "/sys/bus/usb-serial/devices/$(basename "$(readlink -f "$(usb_link)")")/latency_timer"; }
latency_is() { [ "$(latency_timer 2>/dev/null)" = "$1" ]; }
# QEMU's adapter answers 0 for its timer; a real FTDI chip's own is 16 ms, set as root each time
# the adapter comes (while low latency is on, ftdi_sio keeps it for when it goes off).
real_chip_latency() { echo 16 > "/sys/bus/usb-serial/devices/$(basename "$(readlink -f "$(usb_link)")")/latency_timer"; }
host_request "usb plug" && pass "the adapter is plugged in"
require "udev names it under /dev/serial/by-id" wait_until 30 has_usb_link
byid=$(usb_link)
say "  the adapter: $byid -> $(readlink -f "$byid"), driver $(basename "$(readlink -f "/sys/class/tty/$(basename "$(readlink -f "$byid")")/device/driver")")"
say "  latency_timer as QEMU's adapter reports it: $(latency_timer) ms"
real_chip_latency
own_latency=$(latency_timer)
check "the adapter's own latency timer ($own_latency ms) is not low latency" test "$own_latency" = 16
require "kvreg port COM1 $byid" as_user "$KV_BIN/kvreg" port COM1 "$byid"
line_name=$byid
start_kvd uinput
check "kvd's log: the adapter opened by its by-id name, with low latency" \
  grep -q "\"event\":\"opened\".*\"device\":\"$byid\",\"low_latency\":\"on\"" "$kvdlog"
check "latency_timer reads 1 while kvd holds the adapter" latency_is 1
start_evtest "$device" /tmp/evtest-usb.log
e=$(mark /tmp/evtest-usb.log)
sim_usb() { for c in "$@"; do host_request "usbsim $c" || return 1; done; }
sim_usb "down 512 512" "up"
check "a touch over the adapter: evtest ABS_X 32768" evtest_has /tmp/evtest-usb.log "$e" 'code 0 \(ABS_X\), value 32768$'
check "a touch over the adapter: BTN_LEFT 1 then 0" evtest_has /tmp/evtest-usb.log "$e" 'code 272 \(BTN_LEFT\), value 0'

section "the adapter pulled out with a finger down, and plugged back"
e=$(mark /tmp/evtest-usb.log); k=$(mark "$kvdlog")
sim_usb "down 300 300"
check "the finger is down at evtest" evtest_has /tmp/evtest-usb.log "$e" 'code 272 \(BTN_LEFT\), value 1'
e=$(mark /tmp/evtest-usb.log)
host_request "usb unplug" && pass "the adapter is pulled out"
check "the button is let go at once (within 2 s)" evtest_has /tmp/evtest-usb.log "$e" 'code 272 \(BTN_LEFT\), value 0' 2
check "kvd says the line closed" wait_after "$kvdlog" "$k" '"event":"closed".*"com":"COM1"' 10
check "kvd stays up" kill -0 "$kvd_pid"
say "  kvd's log at the unplug: $(lines_after "$kvdlog" "$k" | grep -E '"serial"' | tr '\n' ' ')"
sim_usb "up"
wait_until 30 not has_usb_link || fail "udev still names the adapter after it was pulled out"
t=$(mark "$RESULTS/touchsim-usb.log"); k=$(mark "$kvdlog")
host_request "usb plug" && pass "the adapter is plugged back"
require "udev names it again" wait_until 30 has_usb_link
real_chip_latency
check "the driver initialises the controller again within 2 s of the by-id link" \
  wait_after "$RESULTS/touchsim-usb.log" "$t" '^cmd ' 2
say "  kvd's log since the plug: $(lines_after "$kvdlog" "$k" | grep -E '"(serial|reinitialise)"' | tr '\n' ' ')"
check "kvd opened the adapter again, with low latency" wait_after "$kvdlog" "$k" '"event":"opened".*"low_latency":"on"' 5
check "latency_timer reads 1 again" wait_until 5 latency_is 1
e=$(mark /tmp/evtest-usb.log)
sim_usb "down 768 256" "up"
check "touches work again: ABS_X 49152" evtest_has /tmp/evtest-usb.log "$e" 'code 0 \(ABS_X\), value 49152$'
check "touches work again: released" evtest_has /tmp/evtest-usb.log "$e" 'code 272 \(BTN_LEFT\), value 0'
kill -TERM "$kvd_pid"
wait "$kvd_pid"
check "kvd stopped with status 0" test $? -eq 0
check "the adapter's own latency timer ($own_latency ms) once kvd has stopped" latency_is "$own_latency"

section "kvdetect over the adapter (offscreen)"
mkdir -p /tmp/kvdetect && chown kvtest /tmp/kvdetect
(cd /tmp/kvdetect && as_user env QT_QPA_PLATFORM=offscreen timeout 120 "$KV_BIN/kvdetect" >/tmp/kvdetect.log 2>&1)
check "kvdetect found the controller (status 0)" test $? -eq 0
check "kvdetect: the controller on COM1" grep -q '^kvdetect: COM1 ' /tmp/kvdetect.log
check "kvdetect wrote kvmouse.cfg" test -s /tmp/kvdetect/kvmouse.cfg
check "the adapter's own latency timer ($own_latency ms) after kvdetect" latency_is "$own_latency"
finish
