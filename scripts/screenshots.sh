#!/usr/bin/env bash
# Pictures of the control panel's real windows into docs/screenshots/ (offscreen; no display
# needed): each main-window tab, the probe window, the calibration window and the draw test.
# They are taken on a fresh machine root of their own, with touchsim playing a 3509 on COM1.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON >/dev/null
cmake --build build --target kvshot kvreg touchsim

root=$(mktemp -d)
sim=""
cleanup() {
  [ -z "$sim" ] || { kill -TERM "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
  rm -rf "$root"
}
trap cleanup EXIT
export KORVALEN_ROOT="$root"
build/bin/kvreg install >/dev/null
build/bin/touchsim --model 3509 --firmware 0131 --link "$root/dosdevices/com1" </dev/null >"$root/touchsim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do grep -q '^touchsim ' "$root/touchsim.log" && break; sleep 0.1; done

QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 build/bin/kvshot --windows docs/screenshots
