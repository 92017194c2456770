#!/usr/bin/env bash
# Installs what is missing, builds everything (with sanitizers), checks the style (clang-format-14
# on every tracked C/C++ file, clang-tidy-14 on the production sources: scripts/check-style.sh)
# and runs every test; then builds the release, makes the Debian package from it, checks the
# package and runs the virtual-machine lanes on them (tests/vm/: a real kernel's uinput and serial
# line, and the package installed on a guest booted with systemd).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev
scripts/check-style.sh build
export QT_QPA_PLATFORM=offscreen
ctest --preset dev

# The release build (optimised, no sanitizers) and its package.
cmake --preset release
cmake --build --preset release
(cd build-release && cpack -G DEB)
scripts/check-package.sh build-release
tests/vm/run.sh

# Short bounded fuzzing runs (clang's libFuzzer); scripts/fuzz.sh runs them longer.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKV_FUZZ=ON -DKV_FUZZ_SECONDS="${KV_FUZZ_SECONDS:-60}"
cmake --build build-fuzz --target fuzzers
ctest --test-dir build-fuzz --output-on-failure
