#!/usr/bin/env bash
# Saves what the virtual display of `scripts/run.sh --xvfb` shows as a PNG file:
#   scripts/screen.sh shot.png
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:?usage: scripts/screen.sh FILE.png}"
root="${KORVALEN_ROOT:-${XDG_STATE_HOME:-$HOME/.local/state}/korvalen}"
env_file="$root/run/xvfb.env"
[ -r "$env_file" ] || { echo "screen: no virtual display runs (start scripts/run.sh --xvfb)" >&2; exit 1; }
display=$(sed -n 's/^DISPLAY=//p' "$env_file")
xauthority=$(sed -n 's/^XAUTHORITY=//p' "$env_file")
DISPLAY="$display" XAUTHORITY="$xauthority" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
  build/bin/kvshot --screen "$out"
