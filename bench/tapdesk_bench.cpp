// tapdesk's start-up, offscreen: from starting the program to its first painted window, on an
// installed machine root.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>

#include "bench/bench_root.h"
#include "bench/spawned_program.h"

using namespace kv;
using namespace std::chrono_literals;

namespace {

void BM_TapdeskStartup(benchmark::State& state) {
    bench::InstalledRoot root;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<double> ms;
    std::string window;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bench::SpawnedProgram probe(std::filesystem::path(KV_BENCH_DIR) / "tapdesk_shown_probe", {});
        auto line = probe.readLine(30s);
        auto t1 = std::chrono::steady_clock::now();
        probe.wait();
        if (!line || line->rfind("shown ", 0) != 0) {
            state.SkipWithError("tapdesk showed no window");
            return;
        }
        window = line->substr(6);
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    if (window != "kv::panel::TMainForm" && window != "TMainForm")
        state.SkipWithError(("the first window was " + window).c_str());
    state.counters["median_ms"] = bench::percentile(ms, 50);
    state.counters["max_ms"] = bench::percentile(ms, 100);
}
BENCHMARK(BM_TapdeskStartup)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
