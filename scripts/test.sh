#!/usr/bin/env bash
# Installs what is missing, builds everything (with sanitizers) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON
cmake --build build
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j2 --timeout 300

# Short bounded fuzzing runs (clang's libFuzzer); scripts/fuzz.sh runs them longer.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKV_FUZZ=ON -DKV_FUZZ_SECONDS="${KV_FUZZ_SECONDS:-60}"
cmake --build build-fuzz --target fuzzers
ctest --test-dir build-fuzz --output-on-failure
