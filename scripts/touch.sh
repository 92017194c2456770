#!/usr/bin/env bash
# Sends commands to the emulated controller that scripts/run.sh started, one argument a command:
#   scripts/touch.sh "down 512 512" "move 520 520" "up"
#   scripts/touch.sh "down 100 100" "wait 200" "up"      # a held touch
# Commands (controller units 0..1023): down X Y, move X Y, up, wait MS, reset, raw HEX..., regs.
# touchsim's answers (e.g. to regs) land in <root>/run/touchsim.log.
set -euo pipefail
root="${KORVALEN_ROOT:-${XDG_STATE_HOME:-$HOME/.local/state}/korvalen}"
fifo="$root/run/touchsim.in"
pidfile="$root/run/touchsim.pid"
if [ $# -eq 0 ]; then
  sed -n '2,6s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
if [ ! -p "$fifo" ] || ! kill -0 "$(cat "$pidfile" 2>/dev/null)" 2>/dev/null; then
  echo "touch: no emulated controller runs on $root (start scripts/run.sh first)" >&2
  exit 1
fi
printf '%s\n' "$@" >"$fifo"
