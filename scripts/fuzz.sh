#!/usr/bin/env bash
# Longer fuzzing: every fuzzer for SECONDS (default 600) each.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKV_FUZZ=ON -DKV_FUZZ_SECONDS="$seconds"
cmake --build build-fuzz --target fuzzers
ctest --test-dir build-fuzz --output-on-failure
