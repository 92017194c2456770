#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers (build-bench), runs them, runs each fuzzer
# of the fuzz build for a while, prints each figure with the command that made it and writes
# BENCHMARKS.md.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DKV_SANITIZE=OFF
cmake --build build-bench --target driver_bench kvd_bench tapdesk_bench registry_bench
export QT_QPA_PLATFORM=offscreen
results=()
for bench in driver_bench kvd_bench tapdesk_bench registry_bench; do
  json="build-bench/bench/$bench.json"
  cmd=(build-bench/bench/"$bench" --benchmark_out="$json" --benchmark_out_format=json)
  echo "\$ ${cmd[*]}"
  "${cmd[@]}"
  results+=("$json:${cmd[0]}")
done

# Fuzzing rates: the fuzz build of the test command, each fuzzer for FUZZ_SECONDS (default 30).
fuzz_log=build-bench/fuzz.log
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKV_FUZZ=ON -DKV_FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
cmake --build build-fuzz --target fuzzers
echo "\$ ctest --test-dir build-fuzz -V"
ctest --test-dir build-fuzz -V > "$fuzz_log" 2>&1 || { tail -50 "$fuzz_log"; exit 1; }

echo
python3 bench/write_report.py BENCHMARKS.md --fuzz-log "$fuzz_log" "${results[@]}"
echo
echo "bench: wrote BENCHMARKS.md"
