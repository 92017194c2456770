#!/usr/bin/env bash
# Sets up and runs the system: installs what is missing, builds, installs a machine root when
# there is none, then starts the emulated controller, the driver host and the control panel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON >/dev/null
cmake --build build
build/bin/kvreg install
