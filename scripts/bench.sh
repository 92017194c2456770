#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers (build-bench), runs them, prints each
# figure with the command that made it and writes BENCHMARKS.md.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DKV_SANITIZE=OFF
cmake --build build-bench --target driver_bench kvd_bench tapdesk_bench
export QT_QPA_PLATFORM=offscreen
results=()
for bench in driver_bench kvd_bench tapdesk_bench; do
  json="build-bench/bench/$bench.json"
  cmd=(build-bench/bench/"$bench" --benchmark_out="$json" --benchmark_out_format=json)
  echo "\$ ${cmd[*]}"
  "${cmd[@]}"
  results+=("$json:${cmd[0]}")
done
echo
python3 bench/write_report.py BENCHMARKS.md "${results[@]}"
echo
echo "bench: wrote BENCHMARKS.md"
