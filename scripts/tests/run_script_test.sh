#!/usr/bin/env bash
# The README's first session through the real scripts, on a temporary machine root: a root whose
# registry some program already created (one value imported, a kvd that found no port), then
#   scripts/run.sh --xvfb                  twice; neither run may call a package tool
#   scripts/touch.sh "down 512 20" "up"    reaches the driver: an event in <root>/run/kvd.log
#   scripts/touch.sh "jump 1 2"            refused: non-zero, nothing sent
#   scripts/screen.sh FILE                 a PNG picture of the virtual display
#   xdotool on the virtual display         finds the control panel's window
#   kvwin post TMainForm "Korvalen Control Panel" 1135    OK from outside: run.sh ends, status 0
#   a COM1 link left to a pseudo-terminal                  dropped, never kept nor put back
#   the driver's port moved to COM2 (as OK stores it)      touchsim plays COM2, a touch reaches the
#                                                          driver, the root's own COM2 link comes back
# Needs the dev build in build/ (run.sh builds there; here that finds nothing to do).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="$PWD/build/bin"
scratch=$(mktemp -d)
runner=""
# run.sh runs as a job of its own (process group), so that a failed round ends it with everything
# it started (xvfb-run, Xvfb, touchsim, kvd, tapdesk).
set -m
cleanup() {
  if [ -n "$runner" ] && kill -0 "$runner" 2>/dev/null; then
    kill -TERM -- "-$runner" 2>/dev/null || true
    wait "$runner" || true
    kill -KILL -- "-$runner" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$scratch/run.out" ] && sed 's/^/  run.sh: /' "$scratch/run.out" >&2; exit 1; }

# Waits up to SECONDS for a command to succeed; fails naming WHAT.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 10))); do
    "$@" && return 0
    [ -z "$runner" ] || kill -0 "$runner" 2>/dev/null || fail "run.sh ended while waiting for $what"
    sleep 0.1
  done
  fail "no $what within $seconds s"
}

export KORVALEN_ROOT="$scratch/root"
unset DISPLAY WAYLAND_DISPLAY
# Package tools that record being called; install-deps.sh must not need them.
mkdir "$scratch/tools"
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/package-tool-calls"\nexit 1\n' "$tool" "$scratch" >"$scratch/tools/$tool"
  chmod +x "$scratch/tools/$tool"
done
export PATH="$scratch/tools:$PATH"

# A root with a registry but no installation: a value imported on its own creates the store;
# kvd stops, as there is no port.
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Mouse]\n"DoubleClickSpeed"="500"\n' | "$bin/kvreg" import -
"$bin/kvd" --log "$scratch/kvd-first.log" 2>/dev/null && fail "kvd started on a root without a port"

kvd_log="$KORVALEN_ROOT/run/kvd.log"
for round in 1 2 3; do
  # Before round 2, a controller's left-over link to a pseudo-terminal: run.sh must neither keep it
  # nor put it back (the number is whichever terminal gets it next).
  [ "$round" = 2 ] && ln -sfn /dev/pts/999999 "$KORVALEN_ROOT/dosdevices/com1"
  # Before round 3, the control panel's OK moved the driver to COM2, which the root links to a
  # device of the user's: touchsim must play COM2 and give the link back.
  if [ "$round" = 3 ]; then
    sed -e 's/COM1/COM2/; s/3F8H/2F8H/; s/"Cfg_IRQ"="4"/"Cfg_IRQ"="3"/; s/hex:03,f8/hex:02,f8/; s/hex:00,04/hex:00,03/' \
      scripts/com1.reg | "$bin/kvreg" import -
    ln -sfn /dev/null "$KORVALEN_ROOT/dosdevices/com2"
  fi
  scripts/run.sh --xvfb >"$scratch/run.out" 2>&1 &
  runner=$!
  wait_for 240 "virtual display (round $round)" grep -q '^run: tapdesk is on the virtual display' "$scratch/run.out"
  wait_for 60 "control panel window" "$bin/kvwin" find TMainForm "Korvalen Control Panel" >/dev/null 2>&1

  if [ "$round" = 1 ]; then
    "$bin/kvreg" export 'HKEY_LOCAL_MACHINE\SOFTWARE\Korvalen' | grep -q '^"InstallDir"=' ||
      fail "run.sh did not install the root whose registry a program had created"
    if scripts/touch.sh "jump 1 2" 2>"$scratch/touch.err"; then fail "touch.sh took a command touchsim refuses"; fi
    grep -q 'jump 1 2' "$scratch/touch.err" || fail "touch.sh did not name the refused command: $(cat "$scratch/touch.err")"
    scripts/touch.sh "down 512 20" "up" || fail "touch.sh refused a touch"
    wait_for 30 "touch in $kvd_log" grep -q '"kind":"event"' "$kvd_log"
    scripts/screen.sh "$scratch/shot.png" >/dev/null || fail "screen.sh failed"
    [ "$(head -c 8 "$scratch/shot.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
      fail "screen.sh did not write a PNG picture"
    if command -v xdotool >/dev/null; then
      # shellcheck disable=SC2046
      env $(cat "$KORVALEN_ROOT/run/xvfb.env") xdotool search --name "Korvalen Control Panel" >/dev/null ||
        fail "xdotool did not find the control panel on the virtual display"
    fi
  fi
  if [ "$round" = 3 ]; then
    grep -q '^run: the driver.s port is COM2' "$scratch/run.out" || fail "run.sh did not follow the driver to COM2"
    scripts/touch.sh "down 512 20" "up" || fail "touch.sh refused a touch on COM2"
    wait_for 30 "touch on COM2 in $kvd_log" grep -q '"kind":"event"' "$kvd_log"
  fi

  "$bin/kvwin" post TMainForm "Korvalen Control Panel" 1135 || fail "kvwin post 1135 failed"
  status=0
  wait "$runner" || status=$?
  runner=""
  [ "$status" = 0 ] || fail "run.sh ended with status $status (round $round)"
  grep -q '^run: stopped touchsim and kvd' "$scratch/run.out" || fail "run.sh did not stop its programs"
  grep -q 'tapdesk ended with status' "$scratch/run.out" && fail "tapdesk failed (round $round)"
  [ ! -e "$scratch/package-tool-calls" ] || fail "a package tool was called: $(cat "$scratch/package-tool-calls")"
  [ "$round" = 2 ] && grep -q 'installing the machine root' "$scratch/run.out" && fail "round 2 installed again"
  if [ "$round" = 2 ]; then
    grep -q 'names a pseudo-terminal left behind' "$scratch/run.out" || fail "run.sh did not say it dropped the pty link"
    [ ! -L "$KORVALEN_ROOT/dosdevices/com1" ] || fail "run.sh put back a link to a pseudo-terminal: $(readlink "$KORVALEN_ROOT/dosdevices/com1")"
  fi
  if [ "$round" = 3 ]; then
    [ "$(readlink "$KORVALEN_ROOT/dosdevices/com2")" = /dev/null ] || fail "run.sh did not put the root's COM2 link back"
  fi
done
echo "PASS"
