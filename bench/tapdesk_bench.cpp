// tapdesk's start-up, offscreen: from starting the program to its first painted window, on an
// installed machine root, against a bare Qt dialog of the same shape started the same way. The
// two take turns, so that both see the same load; the figure is the median of the pairs' ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>

#include "bench/bench_root.h"
#include "bench/process_figures.h"
#include "tests/support/child_process.h"

using namespace kv;
using namespace std::chrono_literals;

namespace {

// Milliseconds from the start of the probe to its report; the window's class in `window`.
std::optional<double> timeToFirstPaint(const char* probeName, std::string& window) {
    const auto t0 = std::chrono::steady_clock::now();
    test::LineChild probe({(std::filesystem::path(KV_BENCH_DIR) / probeName).string()});
    const auto line = probe.line(30s);
    const auto t1 = std::chrono::steady_clock::now();
    probe.wait();
    if (!line || line->rfind("shown ", 0) != 0) return std::nullopt;
    window = line->substr(6);
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

void BM_TapdeskStartup(benchmark::State& state) {
    bench::InstalledRoot root;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<double> tapdeskMs, bareMs, ratios;
    std::string window, bareWindow;
    bool tapdeskFirst = true;
    for (auto _ : state) {
        std::optional<double> tapdesk, bare;
        if (tapdeskFirst) tapdesk = timeToFirstPaint("tapdesk_shown_probe", window);
        bare = timeToFirstPaint("bare_dialog_probe", bareWindow);
        if (!tapdeskFirst) tapdesk = timeToFirstPaint("tapdesk_shown_probe", window);
        tapdeskFirst = !tapdeskFirst;
        if (!tapdesk || !bare) {
            state.SkipWithError(tapdesk ? "the bare dialog showed no window" : "tapdesk showed no window");
            return;
        }
        tapdeskMs.push_back(*tapdesk);
        bareMs.push_back(*bare);
        ratios.push_back(*tapdesk / *bare);
    }
    if (window != "kv::panel::TMainForm" && window != "TMainForm")
        state.SkipWithError(("the first window was " + window).c_str());
    state.counters["median_ms"] = bench::percentile(tapdeskMs, 50);
    state.counters["max_ms"] = bench::percentile(tapdeskMs, 100);
    state.counters["bare_median_ms"] = bench::percentile(bareMs, 50);
    state.counters["ratio"] = bench::percentile(ratios, 50);
}
BENCHMARK(BM_TapdeskStartup)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
