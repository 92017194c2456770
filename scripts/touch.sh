#!/usr/bin/env bash
# Sends commands to the emulated controller that scripts/run.sh started, one argument a command:
#   scripts/touch.sh "down 512 512" "move 520 520" "up"
#   scripts/touch.sh "down 100 100" "wait 200" "up"      # a held touch
# Commands (controller units 0..1023): down X Y, move X Y, up, wait MS, reset, raw HEX..., regs.
# touchsim's answers (e.g. to regs) land in <root>/run/touchsim.log. A command touchsim would
# refuse is named and nothing is sent (exit 1).
set -euo pipefail
bin="$(cd "$(dirname "$0")/.." && pwd)/build/bin"
root="${KORVALEN_ROOT:-${XDG_STATE_HOME:-$HOME/.local/state}/korvalen}"
fifo="$root/run/touchsim.in"
pidfile="$root/run/touchsim.pid"
usage() { sed -n '2,7s/^# \{0,1\}//p' "$0"; }
case "${1:-}" in
  "") usage >&2; exit 2 ;;
  -h | --help) usage; exit 0 ;;
esac
if [ ! -p "$fifo" ] || ! kill -0 "$(cat "$pidfile" 2>/dev/null)" 2>/dev/null; then
  echo "touch: no emulated controller runs on $root (start scripts/run.sh first)" >&2
  exit 1
fi
"$bin/touchsim" --check -- "$@" || exit 1
printf '%s\n' "$@" >"$fifo"
