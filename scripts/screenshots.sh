#!/usr/bin/env bash
# Pictures of the control panel's real windows into docs/screenshots/ (offscreen; no display
# needed): each main-window tab, the probe window, the calibration window, the draw test, the
# right-click button and the monitor.
# They are taken on a fresh machine root of their own: touchsim plays a 3509 on COM1 while the
# driver (kvd) is set to COM2, where nothing answers, so that Detect shows its probe window.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || cmake --preset dev >/dev/null
cmake --build build --target kvshot kvreg touchsim kvd

root=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
export KORVALEN_ROOT="$root"
build/bin/kvreg install >/dev/null
build/bin/kvreg import - <<'EOF'
REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Korvalen]
"Cfg_COM"="COM2"
"Cfg_IRQ"="3"
"Cfg_Port"="2F8H"
"Port"=hex:02,f8
"IRQ"=hex:00,03
EOF
ln -sfn "$root/no-such-device" "$root/dosdevices/com2"
build/bin/touchsim --model 3509 --firmware 0131 --link "$root/dosdevices/com1" </dev/null >"$root/touchsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^touchsim ' "$root/touchsim.log" && break; sleep 0.1; done
build/bin/kvd --log "$root/kvd.log" --pointer none >"$root/kvd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '"kind":"ready"' "$root/kvd.log" 2>/dev/null && break; sleep 0.1; done

# A 96-dpi screen, the usual one: the windows appear scaled from their 120-dpi design to 80 %.
QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96 ASAN_OPTIONS=detect_leaks=0 build/bin/kvshot --windows docs/screenshots
