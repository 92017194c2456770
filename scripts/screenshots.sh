#!/usr/bin/env bash
# Pictures of the control panel's real windows into docs/screenshots/ (offscreen; no display
# needed): each main-window tab, the probe window, the calibration window, the draw test, the
# right-click button and the monitor.
# kvshot takes them on a fresh machine root of its own: touchsim plays a 3509 on COM1 while the
# driver (kvd) is set to COM2, where nothing answers, so that Detect shows its probe window.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || cmake --preset dev >/dev/null
cmake --build build --target kvshot kvreg touchsim kvd

# A 96-dpi screen, the usual one: the windows appear scaled from their 120-dpi design to 80 %.
QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96 ASAN_OPTIONS=detect_leaks=0 build/bin/kvshot --windows docs/screenshots
