# What the guest runners share: the lane's log and verdict on the results share, the channel to
# the controller played on the host (ttyS2), and waiting on what a program writes.
# shellcheck shell=bash
RESULTS=/kv-results
# shellcheck disable=SC1091
. "$RESULTS/lane.env"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
failures=0

say() { echo "$*" | tee -a "$RESULTS/lane.log" >/dev/console; }
pass() { say "  ok   $*"; }
fail() { say "  FAIL $*"; failures=$((failures + 1)); }
section() { say "== $*"; }
# check "what" COMMAND...: the command's success is the assertion.
check() {
  local what=$1
  shift
  if "$@" >/dev/null; then
    pass "$what"
  else
    fail "$what"
    return 1
  fi
}

# require "what" COMMAND...: like check, but what follows needs it: the lane ends on failure.
require() {
  check "$@" || finish
}

# fresh_tmpfs DIR OPTIONS: the guest's own empty tmpfs on DIR (/tmp, /run), with the lane's own
# folders that lie under DIR (a clone in /tmp, its build, its package) bound back at the same
# paths, read-only: this machine's temporary folders are hidden, the clone is not.
fresh_tmpfs() {
  local dir=${1%/} options=$2 p k keep=() i shortest_first
  # Shortest first, so that a folder inside one already kept (the build in the clone) comes with
  # it. (No process substitution: the guest's first process has no /dev/fd.)
  shortest_first=$(printf '%s\n' "$KV_SRC" "$KV_BIN" ${KV_DEB:+"$(dirname "$KV_DEB")"} |
    awk '{ print length($0) "\t" $0 }' | sort -n | cut -f2-)
  while IFS= read -r p; do
    case "$p/" in "$dir"/*) ;; *) continue ;; esac
    for k in "${keep[@]}"; do case "$p/" in "$k"/*) continue 2 ;; esac; done
    keep+=("$p")
  done <<<"$shortest_first"
  for i in "${!keep[@]}"; do
    mkdir -p "/kv-keep/$i"
    mount --bind "${keep[i]}" "/kv-keep/$i"
  done
  mount -t tmpfs -o "$options" tmpfs "$dir"
  for i in "${!keep[@]}"; do
    mkdir -p "${keep[i]}"
    mount --move "/kv-keep/$i" "${keep[i]}"
    mount -o remount,bind,ro "${keep[i]}"
  done
}

# The lane's own files, as the runner sees them now: a mount that hides them ends the lane here,
# naming the path, instead of a program that is not found or a wait that runs out.
lane_files_visible() {
  require "the clone is visible in the guest ($KV_SRC)" test -f "$KV_SRC/tests/vm/guest-lib.sh"
  require "the build is visible in the guest ($KV_BIN/kvreg)" test -x "$KV_BIN/kvreg"
  if [ -n "${KV_DEB:-}" ]; then require "the package is visible in the guest ($KV_DEB)" test -f "$KV_DEB"; fi
}

# The lane's verdict, then the guest powers off.
finish() {
  mkdir -p "$RESULTS/guest"
  cp /tmp/*.log /tmp/*.txt /tmp/*.err "$RESULTS/guest/" 2>/dev/null
  if [ "$failures" -eq 0 ]; then echo PASS > "$RESULTS/status"; else echo "FAIL $failures" > "$RESULTS/status"; fi
  say "== $failures failure(s)"
  sync
  umount "$RESULTS" 2>/dev/null || true
  echo o > /proc/sysrq-trigger
  sleep 60
}

# The controller on the host: one request, one answer line.
open_channel() {
  stty -F /dev/ttyS2 raw -echo
  exec {chan}<>/dev/ttyS2
}
host_request() {
  local answer
  echo "$*" >&"$chan"
  IFS= read -r -t 60 answer <&"$chan" || answer="no answer"
  answer=${answer%$'\r'}
  [ "$answer" = ok ] || { fail "host request '$*': $answer"; return 1; }
}
sim() { for c in "$@"; do host_request "sim $c" || return 1; done; }

# wait_for FILE REGEX [SECONDS]: until a line of FILE matches (grep -E); prints the first match.
wait_for() {
  local file=$1 re=$2 seconds=${3:-30} end
  end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    if grep -m1 -E -- "$re" "$file" 2>/dev/null; then return 0; fi
    sleep 0.2
  done
  return 1
}
# Lines of FILE after the first SKIP lines (what a program wrote since a mark).
lines_after() { tail -n +"$(($2 + 1))" "$1" 2>/dev/null; }
mark() { wc -l < "$1"; }
# wait_after FILE MARK REGEX [SECONDS]: like wait_for, on the lines after MARK.
wait_after() {
  local file=$1 from=$2 re=$3 seconds=${4:-30} end
  end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    if lines_after "$file" "$from" | grep -m1 -E -- "$re"; then return 0; fi
    sleep 0.2
  done
  return 1
}
# wait_until SECONDS COMMAND...: until the command succeeds.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# The systemd lanes' guest as a machine of its own: its own temporary folders (systemd-tmpfiles
# would otherwise empty this machine's /tmp into the overlay at boot, one whiteout per file; /run
# is one systemd would mount over), no container's marker (it would make the guest's tools, the
# package's postinst among them, take the guest for a container), its own name and machine id.
systemd_guest_prepare() {
  : > /etc/fstab
  fresh_tmpfs /run mode=0755,nosuid,nodev
  fresh_tmpfs /tmp mode=1777
  fresh_tmpfs /var/tmp mode=1777
  lane_files_visible
  rm -f /.dockerenv /run/.containerenv
  echo kvguest > /etc/hostname
  rm -f /etc/machine-id && systemd-machine-id-setup >/dev/null
}

# What does not concern the lanes, masked: the serial lines' gettys (ttyS1 is the controller,
# ttyS2 the lane's channel), timers, network and the units a container's root brings along.
mask_units() {
  local u
  for u in serial-getty@.service apt-daily.timer apt-daily-upgrade.timer man-db.timer e2scrub_all.timer \
    fstrim.timer logrotate.timer dpkg-db-backup.timer systemd-tmpfiles-clean.timer systemd-timesyncd.service \
    systemd-networkd.service networking.service ssh.service cron.service systemd-firstboot.service \
    systemd-remount-fs.service getty@tty2.service console-getty.service; do
    ln -sf /dev/null "/etc/systemd/system/$u"
  done
}

# A path as one word of a unit's command line (it may hold spaces, quotes, % or $).
systemd_quote() {
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//%/%%}
  s=${s//\$/\$\$}
  printf '"%s"' "$s"
}

# boot_lane RUNNER DESCRIPTION AFTER: systemd takes over and boots into kv-lane.target (which the
# runner has written), whose service runs "RUNNER checks" once the units AFTER are up.
boot_lane() {
  cat > /etc/systemd/system/kv-lane.service <<UNIT
[Unit]
Description=$2
After=$3
[Service]
Type=oneshot
ExecStart=/bin/bash $(systemd_quote "$1") checks
StandardOutput=journal+console
StandardError=journal+console
UNIT
  ln -sf /etc/systemd/system/kv-lane.target /etc/systemd/system/default.target
  # dpkg's man-db trigger would index every manual page of the shared root.
  rm -f /var/lib/man-db/auto-update
  exec /lib/systemd/systemd
}
