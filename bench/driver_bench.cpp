// The driver's own costs against the emulated UART and controller: decoding per received byte,
// the acknowledgement wait, one command and whole controller initialisations.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_platform.h"
#include "driver/controller.h"
#include "driver/decoder.h"
#include "driver/kv_driver.h"
#include "driver/state.h"
#include "driver/uart.h"

using namespace kv;
using kv::bench::BenchPlatform;

namespace {

constexpr int kPointsPerTouch = 200;

// The decoder alone: each byte of a touch stream as the interrupt service hands it over, with
// the scheduled pointer events run after each byte.
void BM_DecodeByte(benchmark::State& state) {
    BenchPlatform platform;
    if (!platform.start(false)) state.SkipWithError("load failed");
    const auto stream = bench::touchStream(kPointsPerTouch);
    for (auto _ : state) {
        for (uint8_t b : stream) {
            driver::decodeByte(b);
            platform.runEvents();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["per_byte"] =
        benchmark::Counter(double(state.iterations()) * double(stream.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (driver::state().penUpCount != state.iterations()) state.SkipWithError("touches were not all decoded");
}
BENCHMARK(BM_DecodeByte);

// The same stream through the whole interrupt service: the emulated UART raises the IRQ for
// each byte, the service reads IIR, LSR and the byte, then the events run.
void BM_InterruptServicePerByte(benchmark::State& state) {
    BenchPlatform platform;
    if (!platform.start(true)) state.SkipWithError("load failed");
    const auto stream = bench::touchStream(kPointsPerTouch);
    for (auto _ : state)
        for (uint8_t b : stream) platform.deliver(b);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["per_byte"] =
        benchmark::Counter(double(state.iterations()) * double(stream.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (driver::state().penUpCount != state.iterations()) state.SkipWithError("touches were not all decoded");
}
BENCHMARK(BM_InterruptServicePerByte);

// The acknowledgement wait with FF 70 00 already received: the fixed pause and three polls.
void BM_AcknowledgeWait(benchmark::State& state) {
    BenchPlatform platform;
    if (!platform.start(true)) state.SkipWithError("load failed");
    driver::receiveInterruptOff();
    for (auto _ : state) {
        if (platform.uart.waiting() < 3) {  // refill rarely, so that the pause costs nothing
            state.PauseTiming();
            for (int i = 0; i < 1000; ++i)
                for (uint8_t b : {0xFF, 0x70, 0x00}) platform.uart.receive(b);
            state.ResumeTiming();
        }
        driver::waitForAcknowledge();
    }
    if (driver::state().ackOk != 1) state.SkipWithError("no acknowledgement");
}
BENCHMARK(BM_AcknowledgeWait)->Unit(benchmark::kMicrosecond);

// One command frame to the emulated controller and its acknowledgement.
void BM_Command(benchmark::State& state) {
    BenchPlatform platform;
    if (!platform.start(true)) state.SkipWithError("load failed");
    driver::receiveInterruptOff();
    for (auto _ : state) driver::sendCommand(0x57, 0x03, 0xFF);
    if (driver::state().ackOk != 1) state.SkipWithError("no acknowledgement");
}
BENCHMARK(BM_Command)->Unit(benchmark::kMicrosecond);

// Init_Complete from load to "Success": speed search, calibration, firmware query, registry.
// Arg: the controller's divisor (6 = 19200 found first; 12 = 9600 found after two silent probes
// whose budgets run out).
void BM_ControllerInitialisation(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto platform = std::make_unique<BenchPlatform>(uint8_t(state.range(0)));
        if (!platform->start(false)) state.SkipWithError("load failed");
        state.ResumeTiming();
        driver::KV_Control(driver::Init_Complete, {});
        state.PauseTiming();
        if (driver::state().ackOk != 1) state.SkipWithError("initialisation failed");
        platform.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ControllerInitialisation)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
