// kvd as built, on a pseudo-terminal whose other side this program plays as a 3509 controller:
// the latency from the last byte of a point packet to the pointer delivery, and kvd's processor
// time while nothing happens.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <thread>

#include "bench/bench_root.h"
#include "bench/process_figures.h"
#include "platform/devfile/device_file.h"
#include "platform/machine/machine_root.h"
#include "platform/serial/line_speed.h"
#include "tests/support/child_process.h"
#include "tools/touchsim/controller_model.h"
#include "tools/touchsim/pty_link.h"

using namespace kv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One 5-byte packet at 19200 bit/s, 10 bits a byte.
constexpr double kPacketWireTimeUs = 5 * 10 * 1e6 / 19200;

class RunningKvd {
public:
    RunningKvd()
        : pty_(machine::comLink(1)),
          model_(*touchsim::modelInfo("3509"), {0x01, 0x23}),
          kvd_({(std::filesystem::path(KV_BIN_DIR) / "kvd").string(), "--pointer", "none"}) {}

    // Plays the controller until kvd has initialised it; the init line from kvd's log.
    std::string initialise() {
        auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline) {
            pollfd fds[2] = {{pty_.masterFd(), POLLIN, 0}, {kvd_.outputFd(), POLLIN, 0}};
            poll(fds, 2, 100);
            if (fds[0].revents & POLLIN) answerController();
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                while (auto line = kvd_.line(0ms)) {
                    if (line->find(R"("kind":"init")") != std::string::npos) return *line;
                }
            }
        }
        return "no initialisation";
    }

    void write(const std::vector<uint8_t>& bytes) {
        if (::write(pty_.masterFd(), bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            throw std::runtime_error("pty write failed");
    }
    test::LineChild& kvd() { return kvd_; }
    int master() const { return pty_.masterFd(); }

private:
    void answerController() {
        uint8_t buf[256];
        ssize_t n = read(pty_.masterFd(), buf, sizeof buf);
        if (n <= 0) return;
        auto answer = model_.receive(buf, size_t(n), serial::lineBaud(pty_.masterFd()));
        if (!answer.empty()) write(answer);
    }

    bench::InstalledRoot root_;
    touchsim::PtyLink pty_;
    touchsim::ControllerModel model_;
    test::LineChild kvd_;
};

bool isMove(const std::string& line) {
    return line.find(R"("kind":"event","flags":32769,)") != std::string::npos;
}

// The measuring side runs at a raised priority where allowed, so that its own wake-up does not
// count against kvd.
void raiseOwnPriority() {
    setpriority(PRIO_PROCESS, 0, -10);
}

// From the write of a point packet's last byte into the pty to kvd's log line for the pointer
// event it delivered. The packet's first four bytes go ahead a millisecond earlier, as they
// would on the wire. Args: packets, kvd's nice value (0 as started by its unit; -10 to show what
// a raised priority gives on a busy machine).
void BM_KvdPointLatency(benchmark::State& state) {
    raiseOwnPriority();
    RunningKvd kvd;
    if (setpriority(PRIO_PROCESS, id_t(kvd.kvd().pid()), int(state.range(1))) != 0) {
        state.SkipWithError("cannot set kvd's priority");
        return;
    }
    std::string init = kvd.initialise();
    if (init.find("Success") == std::string::npos) {
        state.SkipWithError(("controller initialisation: " + init).c_str());
        return;
    }
    const int samples = int(state.range(0));
    std::vector<double> us;
    auto cpuBefore = bench::processCpu(kvd.kvd().pid());
    for (auto _ : state) {
        kvd.write({0xFF, 0xFD, 0xFD});
        for (int i = 0; i < samples; ++i) {
            if (i % 500 == 499) kvd.write({0xFF, 0xFE, 0xFE, 0xFF, 0xFD, 0xFD});  // lift and touch again
            uint32_t x = 100 + uint32_t(i % 800), y = 900 - uint32_t(i % 800);
            kvd.write({0xFF, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8)});
            std::this_thread::sleep_for(1ms);
            kvd.kvd().discard();
            auto t0 = Clock::now();
            kvd.write({uint8_t(y)});
            std::optional<std::string> line;
            while ((line = kvd.kvd().line(5s)) && !isMove(*line)) {
            }
            auto t1 = Clock::now();
            if (!line) {
                state.SkipWithError("no pointer event from kvd");
                return;
            }
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        kvd.write({0xFF, 0xFE, 0xFE});
    }
    state.counters["samples"] = double(us.size());
    state.counters["median_us"] = bench::percentile(us, 50);
    state.counters["p99_us"] = bench::percentile(us, 99);
    state.counters["max_us"] = bench::percentile(us, 100);
    state.counters["wire_time_us"] = kPacketWireTimeUs;
    // kvd's own processor time per packet (its wake-ups for both writes, decoding, the log line).
    auto cpuAfter = bench::processCpu(kvd.kvd().pid());
    state.counters["kvd_cpu_us_per_packet"] =
        double(cpuAfter.cpuNs - cpuBefore.cpuNs) / 1000.0 / double(samples);
}
BENCHMARK(BM_KvdPointLatency)
    ->Args({2000, 0})
    ->Args({2000, -10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same pattern without kvd: from the write of a byte into a pty master to its arrival at a
// reader of the terminal side waiting in poll, read back through a pipe written by a second
// thread. The part of the latency above that the pty and the scheduler account for.
void BM_PtyPipeBaseline(benchmark::State& state) {
    raiseOwnPriority();
    bench::InstalledRoot root;
    touchsim::PtyLink pty(machine::comLink(1));
    int term = open(pty.terminalName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    tcgetattr(term, &t);
    cfmakeraw(&t);
    tcsetattr(term, TCSANOW, &t);
    int toMain[2];
    if (term < 0 || pipe2(toMain, O_CLOEXEC) != 0) {
        state.SkipWithError("no pty");
        return;
    }
    std::atomic<bool> stop{false};
    // Stands in for kvd: wakes on the terminal, reads, writes one line to a pipe.
    std::thread relay([&] {
        setpriority(PRIO_PROCESS, id_t(gettid()), 0);  // as kvd runs
        while (!stop) {
            pollfd p{term, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[64];
            ssize_t n = read(term, buf, sizeof buf);
            if (n > 0 && ::write(toMain[1], "x\n", 2) != 2) return;
        }
    });
    const int samples = int(state.range(0));
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < samples; ++i) {
            std::this_thread::sleep_for(1ms);
            uint8_t byte = uint8_t(i);
            auto t0 = Clock::now();
            if (::write(pty.masterFd(), &byte, 1) != 1) break;
            char c[2];
            pollfd p{toMain[0], POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0 || read(toMain[0], c, 2) <= 0) break;
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    stop = true;
    relay.join();
    close(term);
    close(toMain[0]);
    close(toMain[1]);
    state.counters["samples"] = double(us.size());
    state.counters["median_us"] = bench::percentile(us, 50);
    state.counters["p99_us"] = bench::percentile(us, 99);
    state.counters["max_us"] = bench::percentile(us, 100);
}
BENCHMARK(BM_PtyPipeBaseline)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pattern as BM_KvdPointLatency with bench/bare_line_loop in kvd's place: a process of
// its own at nice 0 that waits on its pty, reads, and writes one line per 5 bytes to a pipe read
// the same way. Beside the thread baseline above, it shows what waking a second process (and
// switching address spaces twice) adds before any of kvd's work.
void BM_BareLoopPointLatency(benchmark::State& state) {
    raiseOwnPriority();
    bench::InstalledRoot root;
    touchsim::PtyLink line(machine::runDir() / "bare-line");
    test::LineChild bare(
        {(std::filesystem::path(KV_BENCH_DIR) / "bare_line_loop").string(), line.terminalName()});
    if (setpriority(PRIO_PROCESS, id_t(bare.pid()), 0) != 0 || bare.line(10s).value_or("") != "ready") {
        state.SkipWithError("bare_line_loop did not start");
        return;
    }
    auto put = [&](std::initializer_list<uint8_t> bytes) {
        const std::vector<uint8_t> b(bytes);
        return ::write(line.masterFd(), b.data(), b.size()) == ssize_t(b.size());
    };
    const int samples = int(state.range(0));
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < samples; ++i) {
            uint32_t x = 100 + uint32_t(i % 800), y = 900 - uint32_t(i % 800);
            if (!put({0xFF, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8)})) break;
            std::this_thread::sleep_for(1ms);
            bare.discard();
            auto t0 = Clock::now();
            if (!put({uint8_t(y)})) break;
            std::optional<std::string> out;
            while ((out = bare.line(5s)) && !isMove(*out)) {
            }
            if (!out) {
                state.SkipWithError("no line from bare_line_loop");
                return;
            }
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    state.counters["samples"] = double(us.size());
    state.counters["median_us"] = bench::percentile(us, 50);
    state.counters["p99_us"] = bench::percentile(us, 99);
    state.counters["max_us"] = bench::percentile(us, 100);
}
BENCHMARK(BM_BareLoopPointLatency)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One open, code 12 and close on the device file, as kvctl and the control panel make them.
double requestMs() {
    auto t0 = Clock::now();
    win32::HANDLE h = win32::CreateFileA(win32::kDriverDevicePath, 0, 0, nullptr, win32::OPEN_EXISTING,
                                         win32::FILE_FLAG_DELETE_ON_CLOSE, 0);
    if (h == win32::INVALID_HANDLE_VALUE) return -1;
    uint8_t stats[16];
    win32::BOOL ok = win32::DeviceIoControl(h, 12, nullptr, 0, stats, sizeof stats, nullptr, nullptr);
    win32::CloseHandle(h);
    return ok ? std::chrono::duration<double, std::milli>(Clock::now() - t0).count() : -1;
}

// A request while a peer writes into the line as fast as the terminal takes it (zero bytes,
// which the decoder skips, so that the flood costs kvd its reading and no log lines), against
// the same requests on a quiet line in the same run. Arg: requests each.
void BM_KvdRequestUnderLineFlood(benchmark::State& state) {
    RunningKvd kvd;
    std::string init = kvd.initialise();
    if (init.find("Success") == std::string::npos) {
        state.SkipWithError(("controller initialisation: " + init).c_str());
        return;
    }
    // kvd serves its device file once the initialisation is over.
    for (auto deadline = Clock::now() + 10s; requestMs() < 0 && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    std::vector<double> quiet, flooded;
    std::atomic<bool> stop{false};
    std::atomic<long long> written{0};
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i) quiet.push_back(requestMs());
        std::thread flood([&] {
            const std::vector<uint8_t> zeros(4096, 0);
            while (!stop) {
                pollfd p{kvd.master(), POLLOUT, 0};
                if (poll(&p, 1, 50) != 1) continue;
                ssize_t n = ::write(kvd.master(), zeros.data(), zeros.size());
                if (n > 0) written += n;
            }
        });
        while (written < (1 << 20)) std::this_thread::sleep_for(1ms);  // kvd is taking the flood
        for (int i = 0; i < state.range(0); ++i) flooded.push_back(requestMs());
        stop = true;
        flood.join();
    }
    if (std::count(quiet.begin(), quiet.end(), -1.0) || std::count(flooded.begin(), flooded.end(), -1.0)) {
        state.SkipWithError("a request was not answered");
        return;
    }
    state.counters["requests"] = double(flooded.size());
    state.counters["quiet_median_ms"] = bench::percentile(quiet, 50);
    state.counters["flood_median_ms"] = bench::percentile(flooded, 50);
    state.counters["flood_max_ms"] = bench::percentile(flooded, 100);
    state.counters["ratio"] = bench::percentile(flooded, 50) / bench::percentile(quiet, 50);
}
BENCHMARK(BM_KvdRequestUnderLineFlood)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One request with an input record on a handle of its own; false when it was not answered.
bool request(uint32_t code, std::vector<uint8_t> in) {
    win32::HANDLE h = win32::CreateFileA(win32::kDriverDevicePath, 0, 0, nullptr, win32::OPEN_EXISTING,
                                         win32::FILE_FLAG_DELETE_ON_CLOSE, 0);
    if (h == win32::INVALID_HANDLE_VALUE) return false;
    const win32::BOOL ok =
        win32::DeviceIoControl(h, code, in.data(), win32::DWORD(in.size()), nullptr, 0, nullptr, nullptr);
    win32::CloseHandle(h);
    return ok != 0;
}

// A silent sound server: takes connections (the kernel does, from its backlog) and never answers.
class SilentSoundServer {
public:
    explicit SilentSoundServer(const std::filesystem::path& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              listen(fd_, 64) == 0;
    }
    ~SilentSoundServer() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    SilentSoundServer(const SilentSoundServer&) = delete;
    SilentSoundServer& operator=(const SilentSoundServer&) = delete;
    bool ok() const { return ok_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool ok_ = false;
};

// What the touches' sound goes to, healthy or stuck.
enum class Peer { MonitorReading, MonitorStopped, SoundRecorded, SoundServerHung };

struct PeerRun {
    std::vector<double> touchUs, requestMs;
    std::string error;
};

// kvd as built with the touch sound on: posted as 1471 to a monitor (a kvwin listen stand-in that
// registered its window) or rung as the bell. Per sample, a whole touch: from the write of the
// last byte of the touch-down packet and the first point packet to kvd's pointer event, then one
// request (open, code 12, close), timed.
PeerRun touchWithPeer(Peer peer, int samples) {
    PeerRun run;
    const bool monitor = peer == Peer::MonitorReading || peer == Peer::MonitorStopped;
    const std::filesystem::path soundDir = std::filesystem::temp_directory_path();
    const std::filesystem::path pulse = soundDir / ("kv-bench-pulse-" + std::to_string(getpid()));
    std::unique_ptr<SilentSoundServer> server;
    unsetenv("KV_SOUND_RECORD");
    unsetenv("PULSE_SERVER");
    unsetenv("DISPLAY");
    if (peer == Peer::SoundRecorded) {
        setenv("KV_SOUND_RECORD", (soundDir / ("kv-bench-sounds-" + std::to_string(getpid()))).c_str(), 1);
    } else if (peer == Peer::SoundServerHung) {
        server = std::make_unique<SilentSoundServer>(pulse);
        if (!server->ok()) return run.error = "no silent sound server", run;
        setenv("PULSE_SERVER", ("unix:" + pulse.string()).c_str(), 1);
    }
    RunningKvd kvd;
    std::string init = kvd.initialise();
    unsetenv("KV_SOUND_RECORD");
    unsetenv("PULSE_SERVER");
    if (init.find("Success") == std::string::npos)
        return run.error = "controller initialisation: " + init, run;
    for (auto deadline = Clock::now() + 10s; requestMs() < 0 && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    std::unique_ptr<test::LineChild> listener;
    if (monitor) {
        listener = std::make_unique<test::LineChild>(
            std::vector<std::string>{(std::filesystem::path(KV_BIN_DIR) / "kvwin").string(), "listen",
                                     "TMonitorForm", "Korvalen Monitor", "--register", "11"});
        std::optional<std::string> line;
        while ((line = kvd.kvd().line(10s)) &&
               line->find(R"("kind":"request","code":11,)") == std::string::npos) {
        }
        if (!line) return run.error = "the monitor stand-in did not register", run;
    }
    // Sound on, beep at touch-down; the long beep rings the bell, else 1471 goes to the monitor.
    if (!request(7, {1}) || !request(6, {1, 0, 0}) || !request(13, {uint8_t(monitor ? 0 : 1)}))
        return run.error = "the settings were not taken", run;
    if (peer == Peer::MonitorStopped) kill(listener->pid(), SIGSTOP);
    for (int i = 0; i < samples; ++i) {
        uint32_t x = 100 + uint32_t(i % 800), y = 900 - uint32_t(i % 800);
        kvd.write({0xFF, 0xFD});
        std::this_thread::sleep_for(1ms);
        kvd.kvd().discard();
        auto t0 = Clock::now();
        kvd.write({0xFD, 0xFF, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)});
        std::optional<std::string> line;
        while ((line = kvd.kvd().line(5s)) && !isMove(*line)) {
        }
        if (!line) return run.error = "no pointer event from kvd", run;
        run.touchUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        kvd.write({0xFF, 0xFE, 0xFE});
        const double ms = requestMs();
        if (ms < 0) return run.error = "a request was not answered", run;
        run.requestMs.push_back(ms);
    }
    if (listener) kill(listener->pid(), SIGCONT);
    if (peer == Peer::SoundRecorded)
        std::filesystem::remove(soundDir / ("kv-bench-sounds-" + std::to_string(getpid())));
    return run;
}

// Touch-to-event and request latency with a stuck peer (a stopped monitor; a sound server that
// never answers) against the same with the peer healthy, in one run: rounds in which each of the
// four has a fresh kvd in turn (the order rotating), so that a machine's load that comes and goes
// falls on all of them alike. Args: touches each per round, rounds.
void BM_KvdTouchWithStuckPeers(benchmark::State& state) {
    raiseOwnPriority();
    const int samples = int(state.range(0)), rounds = int(state.range(1));
    const Peer peers[] = {Peer::MonitorReading, Peer::MonitorStopped, Peer::SoundRecorded,
                          Peer::SoundServerHung};
    std::map<Peer, PeerRun> runs;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 4; ++k) {
                const Peer p = peers[(r + k) % 4];
                PeerRun one = touchWithPeer(p, samples);
                if (!one.error.empty()) {
                    state.SkipWithError(one.error.c_str());
                    return;
                }
                auto& all = runs[p];
                all.touchUs.insert(all.touchUs.end(), one.touchUs.begin(), one.touchUs.end());
                all.requestMs.insert(all.requestMs.end(), one.requestMs.begin(), one.requestMs.end());
            }
        }
    }
    auto put = [&](const char* name, Peer p) {
        const PeerRun& r = runs[p];
        state.counters[std::string(name) + "_touch_median_us"] = bench::percentile(r.touchUs, 50);
        state.counters[std::string(name) + "_touch_p99_us"] = bench::percentile(r.touchUs, 99);
        state.counters[std::string(name) + "_request_median_ms"] = bench::percentile(r.requestMs, 50);
        state.counters[std::string(name) + "_request_max_ms"] = bench::percentile(r.requestMs, 100);
    };
    put("monitor_reading", Peer::MonitorReading);
    put("monitor_stopped", Peer::MonitorStopped);
    put("sound_recorded", Peer::SoundRecorded);
    put("sound_hung", Peer::SoundServerHung);
    state.counters["touches"] = double(samples * rounds);
}
BENCHMARK(BM_KvdTouchWithStuckPeers)
    ->Args({100, 5})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// kvd's processor time and wake-ups over 10 s with the controller connected and silent.
void BM_KvdIdleCpu(benchmark::State& state) {
    RunningKvd kvd;
    std::string init = kvd.initialise();
    if (init.find("Success") == std::string::npos) {
        state.SkipWithError(("controller initialisation: " + init).c_str());
        return;
    }
    bench::ProcessCpu before{}, after{};
    for (auto _ : state) {
        std::this_thread::sleep_for(500ms);  // settle after start-up
        before = bench::processCpu(kvd.kvd().pid());
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
        after = bench::processCpu(kvd.kvd().pid());
    }
    state.counters["idle_s"] = double(state.range(0));
    state.counters["cpu_us"] = double(after.cpuNs - before.cpuNs) / 1000.0;
    state.counters["wakeups"] = double(after.switches - before.switches);
}
BENCHMARK(BM_KvdIdleCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One byte time at 19200 bit/s (10 bits a byte): the pace at which a controller's bytes arrive.
constexpr std::chrono::nanoseconds kByteTime{520833};

// A program reading a line, and the far end of that line.
struct PacedReader {
    int master;
    test::LineChild* program;
};

// Writes a touch of `packets` point packets into each line, one byte per byte time, as a 3509
// sends it: every byte goes to all readers back to back (the first of them taking turns), so
// that they wake together and share whatever load the machine has. Takes their output
// meanwhile; then waits until it has been quiet for a while (every byte handled).
void touchAtLinePace(std::vector<PacedReader>& readers, int packets) {
    auto next = Clock::now();
    size_t turn = 0;
    auto put = [&](std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) {
            next += kByteTime;
            std::this_thread::sleep_until(next);
            for (size_t i = 0; i < readers.size(); ++i) {
                int master = readers[(turn + i) % readers.size()].master;
                if (::write(master, &b, 1) != 1) throw std::runtime_error("pty write failed");
            }
            ++turn;
        }
        for (auto& r : readers) r.program->discard();
    };
    put({0xFF, 0xFD, 0xFD});
    for (int i = 0; i < packets; ++i) {
        uint32_t x = 100 + uint32_t(i % 800), y = 900 - uint32_t(i % 800);
        put({0xFF, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)});
    }
    put({0xFF, 0xFE, 0xFE});
    for (auto& r : readers)
        while (r.program->line(300ms)) {
        }
}

// Processor time per point packet at line pace: kvd against a bare C loop that only waits on
// the pty, reads and writes one line per packet (bench/bare_line_loop.c), both started as built
// and fed the same touch at the same time. Figures are medians over the rounds; the ratio is the
// median of the rounds' ratios (many short rounds, so that the ones a busy machine disturbs do
// not decide it). Args: packets per round, rounds. KV_BENCH_VERBOSE=1 prints every round.
void BM_LinePaceCpuPerPacket(benchmark::State& state) {
    raiseOwnPriority();
    RunningKvd kvd;
    std::string init = kvd.initialise();
    if (init.find("Success") == std::string::npos) {
        state.SkipWithError(("controller initialisation: " + init).c_str());
        return;
    }
    touchsim::PtyLink bareLine(machine::runDir() / "bare-line");
    test::LineChild bare(
        {(std::filesystem::path(KV_BENCH_DIR) / "bare_line_loop").string(), bareLine.terminalName()});
    if (bare.line(10s).value_or("") != "ready") {
        state.SkipWithError("bare_line_loop did not start");
        return;
    }
    const int packets = int(state.range(0)), rounds = int(state.range(1));
    std::vector<PacedReader> readers{{kvd.master(), &kvd.kvd()}, {bareLine.masterFd(), &bare}};
    std::vector<double> kvdUs, bareUs, ratios;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            auto kvdBefore = bench::processCpu(kvd.kvd().pid()), bareBefore = bench::processCpu(bare.pid());
            touchAtLinePace(readers, packets);
            auto kvdAfter = bench::processCpu(kvd.kvd().pid()), bareAfter = bench::processCpu(bare.pid());
            kvdUs.push_back(double(kvdAfter.cpuNs - kvdBefore.cpuNs) / 1000.0 / double(packets));
            bareUs.push_back(double(bareAfter.cpuNs - bareBefore.cpuNs) / 1000.0 / double(packets));
            ratios.push_back(kvdUs.back() / bareUs.back());
            if (std::getenv("KV_BENCH_VERBOSE"))
                std::fprintf(stderr, "round %d: kvd %.1f us, bare %.1f us\n", r, kvdUs.back(), bareUs.back());
        }
    }
    state.counters["packets"] = double(packets);
    state.counters["rounds"] = double(rounds);
    state.counters["kvd_us_per_packet"] = bench::percentile(kvdUs, 50);
    state.counters["bare_us_per_packet"] = bench::percentile(bareUs, 50);
    state.counters["ratio"] = bench::percentile(ratios, 50);
}
BENCHMARK(BM_LinePaceCpuPerPacket)->Args({200, 15})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
