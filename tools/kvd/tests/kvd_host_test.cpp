// The driver host on paths that real machines take every day: its start, restarts (with and
// without an IRQ or a port), the controller unplugged and plugged in again, kvd stopped, the line
// lost in the middle of a touch, and the terminals it is pointed at. Each case on a fresh machine
// root, with touchsim or a pseudo-terminal of the test's own as the far end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "common/value_names.h"
#include "platform/devfile/socket_backend.h"
#include "platform/devfile/socket_path.h"
#include "platform/machine/machine_root.h"
#include "tests/support/kvd_fixture.h"
#include "tests/support/programs.h"
#include "tests/support/unprivileged_user.h"

using namespace kv;
using namespace kv::test;

namespace {

const std::string kLoaded = R"({"kind":"load","result":"Success"})";
const std::string kLoadFailed = R"({"kind":"load","result":"Fail")";
const std::string kInitAny = R"({"kind":"init",)";
const std::string kFirstMove = R"({"kind":"event","flags":32769,"x":6400,"y":12800})";

// A pseudo-terminal made by the test: the far end of a line, or a user's terminal.
class Pty {
public:
    Pty() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (!master_ || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0)
            throw std::runtime_error(std::string("cannot make a pty: ") + std::strerror(errno));
        name_ = ptsname(master_.get());
    }
    ~Pty() {
        if (session_ > 0) {
            kill(session_, SIGKILL);
            waitpid(session_, nullptr, 0);
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const std::string& name() const { return name_; }
    int master() const { return master_.get(); }
    // The terminal side's settings, as the far end sees them.
    termios settings() const {
        termios t{};
        EXPECT_EQ(tcgetattr(master_.get(), &t), 0);
        return t;
    }
    void set(const termios& t) { EXPECT_EQ(tcsetattr(master_.get(), TCSANOW, &t), 0); }
    // A new session (a login's shell, say) takes the terminal as its controlling terminal.
    void becomeControllingTerminal() {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        session_ = fork();
        if (session_ == 0) {
            setsid();
            int t = open(name_.c_str(), O_RDWR);
            if (t < 0 || ioctl(t, TIOCSCTTY, 0) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        close(ready[1]);
    }

private:
    UniqueFd master_;
    std::string name_;
    pid_t session_ = -1;
};

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Processor time (clock ticks) and context switches (each wake-up is one) of a process.
struct ProcessLoad {
    long ticks = 0;
    long switches = 0;
};

ProcessLoad processLoad(pid_t pid) {
    ProcessLoad load;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) load.ticks += std::stol(field);  // utime, stime
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.find("ctxt_switches:") != std::string::npos)
            load.switches += std::stol(line.substr(line.find(':') + 1));
    return load;
}

// A peer writing bytes into the far end of a line as fast as the terminal takes them, until it is
// destroyed. Zero bytes: the decoder skips them, so the flood costs kvd its reading only and its
// log stays small.
class LineFlood {
public:
    explicit LineFlood(int master) : master_(master), writer_([this] { run(); }) {}
    ~LineFlood() {
        stop_ = true;
        writer_.join();
    }
    long long written() const { return written_; }

private:
    void run() {
        const std::vector<uint8_t> bytes(4096, 0);
        while (!stop_) {
            pollfd p{master_, POLLOUT, 0};
            if (poll(&p, 1, 50) != 1) continue;
            ssize_t n = ::write(master_, bytes.data(), bytes.size());
            if (n > 0) written_ += n;
        }
    }
    int master_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> written_{0};
    std::thread writer_;
};

// Device-file clients that connect and hold on, as many as asked; the first ones kvd accepts
// (they have their open reply), the rest wait in the listener's backlog.
class HeldClients {
public:
    explicit HeldClients(int count) {
        for (int i = 0; i < count; ++i) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, devfile::hostSocketPath().c_str());
            EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
                << std::strerror(errno);
            fds_.push_back(fd);
        }
    }
    ~HeldClients() { closeAll(); }
    // The clients kvd has answered the open for, at this moment.
    std::vector<int> accepted() const {
        std::vector<int> out;
        for (int fd : fds_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 1) out.push_back(fd);
        }
        return out;
    }
    void close(int fd) {
        ::close(fd);
        fds_.erase(std::find(fds_.begin(), fds_.end(), fd));
    }
    void closeAll() {
        for (int fd : fds_) ::close(fd);
        fds_.clear();
    }

private:
    std::vector<int> fds_;
};

int openDescriptors(pid_t pid) {
    int n = 0;
    for ([[maybe_unused]] auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++n;
    return n;
}

// Lets kvd open only a few more descriptors than it has now.
void lowerDescriptorLimit(pid_t pid, int spare) {
    rlimit limit{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0) << std::strerror(errno);
    limit.rlim_cur = rlim_t(openDescriptors(pid) + spare);
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
}

const std::string kPaused = R"({"kind":"devfile","event":"paused","reason":"out of descriptors: )";
const std::string kResumed = R"({"kind":"devfile","event":"resumed"})";
const std::string kOpen = R"({"kind":"open",)";

// kvd on a line of the test's own that no controller answers (the search ends, the receive
// interrupt is on), flooded; the flood goes on while the returned object lives.
std::unique_ptr<LineFlood> floodTheLine(KvdTest& t, Pty& line) {
    std::filesystem::create_symlink(line.name(), machine::comLink(1));
    t.startKvd();
    EXPECT_TRUE(t.waitForLog(kInitAny)) << t.log();
    auto flood = std::make_unique<LineFlood>(line.master());
    // kvd is taking the flood: far more than the terminal's buffer has gone through.
    EXPECT_TRUE(waitFor([&] { return flood->written() > (1 << 20); })) << t.log();
    return flood;
}

// kvd at its descriptor limit with clients accepted and more waiting.
void exhaustDescriptors(KvdTest& t, std::unique_ptr<HeldClients>& clients) {
    t.startTouchsim("3509", 1);
    t.startKvd();
    ASSERT_TRUE(t.waitForLog(kInitSuccess)) << t.log();
    ASSERT_TRUE(t.waitForLog(kReady)) << t.log();  // the loop serves the device file
    lowerDescriptorLimit(t.kvd_->pid(), 3);
    clients = std::make_unique<HeldClients>(12);
    ASSERT_TRUE(t.waitForLog(kPaused)) << t.log();
}

}  // namespace

// ---- start-up ----

// A program that sees the driver loaded in the store opens the device at once (the monitor gives
// its window to a driver loaded afresh): the device file takes connections from before the load,
// and kvd answers them once it serves.
TEST_F(KvdTest, TheDeviceFileTakesConnectionsWhileTheDriverLoads) {
    Pty line;
    std::filesystem::create_symlink(line.name(), machine::comLink(1));
    auto& kvd = startKvd();
    // The driver's first frame to the controller, which never answers: kvd is loading. It is held
    // there while a program connects.
    pollfd frame{line.master(), POLLIN, 0};
    ASSERT_EQ(poll(&frame, 1, 30000), 1) << log();
    kvd.signal(SIGSTOP);
    HeldClients client(1);
    EXPECT_EQ(logCount(kReady), 0) << log();
    kvd.signal(SIGCONT);
    EXPECT_TRUE(waitForLog(kOpen)) << log();
    EXPECT_TRUE(waitFor([&] { return !client.accepted().empty(); })) << log();
}

// ---- restarts ----

struct RestartCase {
    const char* name;
    bool irqAtStart;  // false: "IRQ" missing, so the driver takes irq = port and gets no IRQ
    int restarts;     // SIGHUPs, each after the previous load; the IRQ is set before the last
};
void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class KvdRestart : public KvdTest, public ::testing::WithParamInterface<RestartCase> {};

// Every load, unload and restart leaves one hook on the mouse device's API: the last load still
// learns the pointer driver's event procedure, and a touch goes through it.
TEST_P(KvdRestart, TouchesGoThroughTheEventProcedureAfterTheRestarts) {
    const RestartCase& c = GetParam();
    if (!c.irqAtStart)
        registry::RegistryStore::openDefault().deleteValue(registry::Hive::LocalMachine, reg::kKorvalenKey,
                                                           reg::kIrq);
    auto& sim = startTouchsim("3509", 1);
    auto& kvd = startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    for (int i = 1; i <= c.restarts; ++i) {
        if (i == c.restarts) setPort(0x3F8, 4);
        kvd.signal(SIGHUP);
        ASSERT_TRUE(waitForLog(kLoaded, i + 1)) << log();
        ASSERT_TRUE(waitForLog(kInitAny, i + 1)) << log();
    }
    EXPECT_TRUE(kvd.running()) << kvd.output();
    EXPECT_EQ(korvalenText(reg::kVxdInit), "Success");
    sim.send("down 100 200");
    sim.send("move 100 200");
    sim.send("up");
    EXPECT_TRUE(waitForLog(kFirstMove)) << log();
    EXPECT_TRUE(waitForLog(R"({"kind":"event","flags":4,"x":0,"y":0})")) << log();
}

INSTANTIATE_TEST_SUITE_P(Host, KvdRestart,
                         ::testing::Values(RestartCase{"IrqSetAfterALoadWithoutIrq", false, 1},
                                           RestartCase{"FiveRestartsWithoutIrqThenWithIt", false, 5},
                                           RestartCase{"FiveRestartsInARow", true, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The control panel's restart ("System must reboot!" -> Yes) reaches kvd through the device file
// as a request of the host's own, also when the driver is not loaded; a pid file naming another
// process (kvd gone, its number taken) leads nowhere: without kvd nothing is signalled.
TEST_F(KvdTest, ARestartAskedThroughTheDeviceFileLoadsTheDriverAgain) {
    auto& sim = startTouchsim("3509", 1);
    auto& kvd = startKvd();
    ASSERT_TRUE(waitForLog(kInitSuccess)) << log();
    ASSERT_EQ(devfile::requestHostRestart(devfile::hostSocketAddress()), devfile::ConnectResult::Opened);
    ASSERT_TRUE(waitForLog(R"({"kind":"restart asked",)")) << log();
    ASSERT_TRUE(waitForLog(kLoaded, 2)) << log();
    ASSERT_TRUE(waitForLog(kInitSuccess, 2)) << log();

    // Without a port the restart leaves the driver unloaded; the next one asked loads it.
    auto store = registry::RegistryStore::openDefault();
    store.deleteValue(registry::Hive::LocalMachine, reg::kKorvalenKey, reg::kPort);
    store.deleteValue(registry::Hive::LocalMachine, reg::kKorvalenKey, reg::kIrq);
    ASSERT_EQ(devfile::requestHostRestart(devfile::hostSocketAddress()), devfile::ConnectResult::Opened);
    ASSERT_TRUE(waitForLog(kLoadFailed)) << log();
    setPort(0x3F8, 4);
    ASSERT_EQ(devfile::requestHostRestart(devfile::hostSocketAddress()), devfile::ConnectResult::Opened);
    ASSERT_TRUE(waitForLog(kInitSuccess, 3)) << log();
    sim.send("down 100 200");
    EXPECT_TRUE(waitForLog(kFirstMove)) << log();
    EXPECT_TRUE(kvd.running());

    kvd.signal(SIGTERM);
    ASSERT_EQ(kvd.wait(), 0);
    // The stale pid file names a process of the same user that is not kvd.
    ChildProcess unrelated("/bin/sleep", {"60"}, root_.path() / "sleep.out");
    std::ofstream(machine::kvdPidFile()) << unrelated.pid() << "\n";
    EXPECT_EQ(devfile::requestHostRestart(devfile::hostSocketAddress()), devfile::ConnectResult::NoHost);
    EXPECT_TRUE(unrelated.running());
}

TEST_F(KvdTest, RestartWithoutAPortKeepsKvdUpAndTheNextRestartLoads) {
    auto& sim = startTouchsim("3509", 1);
    auto& kvd = startKvd();
    ASSERT_TRUE(waitForLog(kInitSuccess)) << log();
    auto store = registry::RegistryStore::openDefault();
    store.deleteValue(registry::Hive::LocalMachine, reg::kKorvalenKey, reg::kPort);
    store.deleteValue(registry::Hive::LocalMachine, reg::kKorvalenKey, reg::kIrq);
    kvd.signal(SIGHUP);
    ASSERT_TRUE(waitForLog(kLoadFailed)) << log();
    EXPECT_TRUE(waitFor([&] { return kvd.output().find("stays up") != std::string::npos; })) << kvd.output();
    EXPECT_TRUE(kvd.running());
    EXPECT_EQ(korvalenText(reg::kVxdInit), "Fail");
    std::string out;
    EXPECT_EQ(kvctl({"12"}, out), 2) << out;  // no driver to open

    setPort(0x3F8, 4);
    kvd.signal(SIGHUP);
    ASSERT_TRUE(waitForLog(kInitSuccess, 2)) << log();
    sim.send("down 100 200");
    EXPECT_TRUE(waitForLog(kFirstMove)) << log();
}

// ---- its machine root ----

// kvd makes nothing of a root it then refuses (here one below a folder others can write): the way
// is checked before any folder is made.
TEST(KvdRoot, ARefusedRootIsNotMade) {
    TempMachineRoot dir;
    const std::filesystem::path open = dir.path() / "open";
    std::filesystem::create_directory(open);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    setenv("KORVALEN_ROOT", (open / "a" / "b" / "root").c_str(), 1);
    const auto r = runProgram("kvd", {"--pointer", "none"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("kvd: machine root " + (open / "a" / "b" / "root").string() + " lies in " +
                         open.string() + ", which group or others can write"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(open)) << "nothing made";
}

// ---- a configuration that cannot work ----

struct FaultCase {
    const char* name;
    std::function<void(KvdTest&)> configure;
    const char* said;  // on standard error, after "kvd: "
    const char* logged;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class KvdConfigurationFault : public KvdTest, public ::testing::WithParamInterface<FaultCase> {};

// The driver loads all the same (as it would on a PC), but no touch could ever reach it: kvd says
// which value and what to do, once, on standard error and in the log.
TEST_P(KvdConfigurationFault, IsSaidOnceWithTheValueAndTheFix) {
    GetParam().configure(*this);
    auto& kvd = startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    ASSERT_TRUE(waitForLog(kInitAny)) << log();
    EXPECT_TRUE(waitForLog(GetParam().logged)) << log();
    EXPECT_EQ(logCount(R"({"kind":"config",)"), 1) << log();
    const std::string said = std::string("kvd: ") + GetParam().said;
    EXPECT_TRUE(waitFor([&] { return kvd.output().find(said) != std::string::npos; })) << kvd.output();
    EXPECT_NE(
        kvd.output().find("under HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen: name the controller's port with "
                          "kvreg port COMn DEVICE"),
        std::string::npos)
        << kvd.output();
}

INSTANTIATE_TEST_SUITE_P(
    Host, KvdConfigurationFault,
    ::testing::Values(FaultCase{"AnIrqAbove15", [](KvdTest& t) { t.setPort(0x3F8, 16); },
                                "the driver cannot take IRQ 16 (\"IRQ\"): an IRQ is 0..15",
                                R"({"kind":"config","value":"IRQ","number":16,)"},
                      // A missing "IRQ" reads as the bytes of "Port" before it: 03 F8.
                      FaultCase{"AMissingIrq",
                                [](KvdTest&) {
                                    registry::RegistryStore::openDefault().deleteValue(
                                        registry::Hive::LocalMachine, reg::kKorvalenKey, reg::kIrq);
                                },
                                "the driver cannot take IRQ 1016",
                                R"({"kind":"config","value":"IRQ","number":1016,)"},
                      FaultCase{"APortOfNoComPort", [](KvdTest& t) { t.setPort(0x300, 4); },
                                "the driver's I/O port 0300 (\"Port\") is no COM port's",
                                R"({"kind":"config","value":"Port","number":768,)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the controller unplugged and plugged in again ----

class KvdReplug : public KvdTest, public ::testing::WithParamInterface<const char*> {};

// A controller comes back with empty registers: kvd initialises it, so that a touch works with
// no request in between, and a re-initialisation asked right after the replug is answered.
TEST_P(KvdReplug, TheControllerIsInitialisedAndAnswersAtOnce) {
    const std::string model = GetParam();
    auto* sim = &startTouchsim(model, 1);
    startKvd();
    ASSERT_TRUE(waitForLog(kInitSuccess)) << log();

    unplugTouchsim(*sim, 1);
    ASSERT_TRUE(waitForLog(kClosed)) << log();
    sim = &startTouchsim(model, 1);
    ASSERT_TRUE(waitForLog(kInitSuccess, 2)) << log();
    sim->send("regs");
    EXPECT_TRUE(waitFor([&] { return sim->output().find("40=03 50=03 60=FC 70=FC") != std::string::npos; }))
        << sim->output();
    sim->send("down 100 200");
    sim->send("move 100 200");
    EXPECT_TRUE(waitForLog(kFirstMove)) << log();
    sim->send("up");
    ASSERT_TRUE(waitForLog(R"({"kind":"event","flags":4,"x":0,"y":0})")) << log();

    // Again, and this time the control panel's Initial comes first.
    unplugTouchsim(*sim, 1);
    ASSERT_TRUE(waitForLog(kClosed, 2)) << log();
    sim = &startTouchsim(model, 1);
    ASSERT_TRUE(waitForLog(kOpened, 3)) << log();
    std::string out;
    ASSERT_EQ(kvctl({"3", "03FC03FC"}, out), 0) << out;
    EXPECT_EQ(out, "status 0\n");
    EXPECT_TRUE(waitForLog(R"({"kind":"request","code":3,)")) << log();
    EXPECT_EQ(korvalenText(reg::kVxdInit), "Success") << log();
    EXPECT_EQ(korvalenText(reg::kChipType), model);
}

INSTANTIATE_TEST_SUITE_P(Host, KvdReplug, ::testing::Values("3509", "3507"));

// ---- an idle kvd takes no processor time ----

struct IdleCase {
    const char* name;
    std::function<void(KvdTest&)> reach;  // brings kvd into the state, then leaves it idle
};
void PrintTo(const IdleCase& c, std::ostream* os) {
    *os << c.name;
}

class KvdIdle : public KvdTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(KvdIdle, UsesNoProcessor) {
    GetParam().reach(*this);
    ASSERT_TRUE(kvd_ && kvd_->running()) << log();
    // A property of the idle state, not a speed: a loop kept awake makes thousands of wake-ups
    // a second; an idle one wakes only when something happens (or for its rare retry of a
    // missing device).
    const ProcessLoad before = processLoad(kvd_->pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const ProcessLoad after = processLoad(kvd_->pid());
    EXPECT_LT(after.switches - before.switches, 30) << log();
    EXPECT_LE(after.ticks - before.ticks, 5) << log();
    EXPECT_TRUE(kvd_->running()) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Host, KvdIdle,
    ::testing::Values(
        IdleCase{"ReplugWithoutIrqAndBytesTheDriverDoesNotTake",
                 [](KvdTest& t) {
                     registry::RegistryStore::openDefault().deleteValue(registry::Hive::LocalMachine,
                                                                        reg::kKorvalenKey, reg::kIrq);
                     auto* sim = &t.startTouchsim("3509", 1);
                     t.startKvd();
                     ASSERT_TRUE(t.waitForLog(kInitSuccess)) << t.log();
                     t.unplugTouchsim(*sim, 1);
                     ASSERT_TRUE(t.waitForLog(kClosed)) << t.log();
                     sim = &t.startTouchsim("3509", 1);
                     ASSERT_TRUE(t.waitForLog(kInitSuccess, 2)) << t.log();
                     sim->send("down 100 200");
                     sim->send("move 120 220");
                     sim->send("regs");  // answered once the touch's bytes are on the line
                     ASSERT_TRUE(waitFor([&] { return sim->output().find("regs") != std::string::npos; }));
                 }},
        IdleCase{"DeviceGone",
                 [](KvdTest& t) {
                     auto& sim = t.startTouchsim("3509", 1);
                     t.startKvd();
                     ASSERT_TRUE(t.waitForLog(kInitSuccess)) << t.log();
                     t.unplugTouchsim(sim, 1);
                     ASSERT_TRUE(t.waitForLog(kClosed)) << t.log();
                 }},
        IdleCase{"AtTheDescriptorLimitWithClientsWaiting",
                 [](KvdTest& t) {
                     static std::unique_ptr<HeldClients> clients;  // held through the measurement
                     exhaustDescriptors(t, clients);
                 }},
        IdleCase{"AfterALineFlood",
                 [](KvdTest& t) {
                     static Pty line;
                     floodTheLine(t, line).reset();
                     std::string out;
                     ASSERT_EQ(t.kvctl({"12"}, out), 0) << out;  // answered: the flood is behind it
                 }},
        IdleCase{"DriverNotLoadedAfterARestartWithoutPort",
                 [](KvdTest& t) {
                     t.startTouchsim("3509", 1);
                     auto& kvd = t.startKvd();
                     ASSERT_TRUE(t.waitForLog(kInitSuccess)) << t.log();
                     auto store = registry::RegistryStore::openDefault();
                     store.deleteValue(registry::Hive::LocalMachine, reg::kKorvalenKey, reg::kPort);
                     store.deleteValue(registry::Hive::LocalMachine, reg::kKorvalenKey, reg::kIrq);
                     kvd.signal(SIGHUP);
                     ASSERT_TRUE(t.waitForLog(kLoadFailed)) << t.log();
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- stop, and a touch cut off ----

TEST_F(KvdTest, StopMarksTheDriverUnloaded) {
    startTouchsim("3509", 1);
    auto& kvd = startKvd();
    ASSERT_TRUE(waitForLog(kInitSuccess)) << log();
    ASSERT_EQ(korvalenText(reg::kVxdInit), "Success");
    kvd.signal(SIGTERM);
    EXPECT_EQ(kvd.wait(), 0);
    EXPECT_EQ(korvalenText(reg::kVxdInit), "Fail");
}

struct CutTouchCase {
    const char* name;
    std::vector<std::string> kvdArgs;
    std::string pressed;   // the delivery that left the button down
    std::string released;  // what the host delivers when the line is gone
};
void PrintTo(const CutTouchCase& c, std::ostream* os) {
    *os << c.name;
}

class KvdLineLostMidTouch : public KvdTest, public ::testing::WithParamInterface<CutTouchCase> {};

TEST_P(KvdLineLostMidTouch, TheButtonIsLetGoWhereThePointerIs) {
    auto& sim = startTouchsim("3509", 1);
    startKvd(GetParam().kvdArgs);
    ASSERT_TRUE(waitForLog(kInitSuccess)) << log();
    sim.send("down 100 200");
    sim.send("move 110 210");
    ASSERT_TRUE(waitForLog(GetParam().pressed)) << log();
    unplugTouchsim(sim, 1);
    EXPECT_TRUE(waitForLog(GetParam().released)) << log();
    EXPECT_EQ(logCount(GetParam().released), 1) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Host, KvdLineLostMidTouch,
    ::testing::Values(CutTouchCase{"EventProcedure",
                                   {},
                                   R"({"kind":"event","flags":2,)",
                                   R"({"kind":"event","flags":4,"x":0,"y":0,"cause":"line closed"})"},
                      CutTouchCase{
                          "DirectToTheMouseDevice",
                          {"--vmd-version", "0300"},
                          R"({"kind":"post","x":7040,"y":13440,"buttons":32})",
                          R"({"kind":"post","x":7040,"y":13440,"buttons":0,"cause":"line closed"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the terminals kvd is pointed at ----

TEST_F(KvdTest, ATerminalIsGivenBackWithItsOwnSettings) {
    Pty line;
    termios before = line.settings();
    before.c_lflag |= ICANON | ECHO | ISIG;
    cfsetispeed(&before, B38400);
    cfsetospeed(&before, B38400);
    line.set(before);
    before = line.settings();
    std::filesystem::create_symlink(line.name(), machine::comLink(1));
    auto& kvd = startKvd();
    ASSERT_TRUE(waitForLog(kInitAny)) << log();  // no controller answers: the search ends
    const termios during = line.settings();
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
    EXPECT_EQ(cfgetispeed(&during), B19200);
    kvd.signal(SIGTERM);
    ASSERT_EQ(kvd.wait(), 0);
    EXPECT_TRUE(sameSettings(line.settings(), before));
}

struct RefusedCase {
    const char* name;
    // Makes what COM1 points at; returns a check that it was left as it was.
    std::function<std::function<void()>(KvdTest&, Pty&)> make;
    const char* reason;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class KvdRefusesTheLine : public KvdTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(KvdRefusesTheLine, WithAClearLogLineAndNothingChanged) {
    Pty pty;
    auto leftAlone = GetParam().make(*this, pty);
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    EXPECT_TRUE(waitForLog(std::string(R"("event":"refused","com":"COM1",)"))) << log();
    EXPECT_NE(log().find(GetParam().reason), std::string::npos) << log();
    EXPECT_EQ(logCount(kOpened), 0) << log();
    leftAlone();
    // Retries do not log it again while nothing changes; the next one that logs anything is
    // the retry that finds the link changed.
    std::filesystem::remove(machine::comLink(1));
    ASSERT_TRUE(waitForLog(R"("event":"unavailable","com":"COM1",)")) << log();
    EXPECT_EQ(logCount(R"("event":"refused","com":"COM1",)"), 1) << log();
}

INSTANTIATE_TEST_SUITE_P(Host, KvdRefusesTheLine,
                         ::testing::Values(
                             RefusedCase{"ALoginsTerminal",
                                         [](KvdTest&, Pty& pty) -> std::function<void()> {
                                             pty.becomeControllingTerminal();
                                             const termios before = pty.settings();
                                             std::filesystem::create_symlink(pty.name(), machine::comLink(1));
                                             return [&pty, before] {
                                                 EXPECT_TRUE(sameSettings(pty.settings(), before));
                                             };
                                         },
                                         "the controlling terminal of session"},
                             RefusedCase{"ARegularFile",
                                         [](KvdTest& t, Pty&) -> std::function<void()> {
                                             auto file = t.root_.path() / "notes.txt";
                                             std::ofstream(file) << "the user's notes\n";
                                             std::filesystem::create_symlink(file, machine::comLink(1));
                                             return
                                                 [file] { EXPECT_EQ(readFile(file), "the user's notes\n"); };
                                         },
                                         "not a terminal device"},
                             RefusedCase{"TheSystemConsole",
                                         [](KvdTest&, Pty&) -> std::function<void()> {
                                             std::filesystem::create_symlink("/dev/console",
                                                                             machine::comLink(1));
                                             return [] {};
                                         },
                                         "the system console (/dev/console)"},
                             RefusedCase{"AVirtualTerminal",
                                         [](KvdTest&, Pty&) -> std::function<void()> {
                                             std::filesystem::create_symlink("/dev/tty0",
                                                                             machine::comLink(1));
                                             return [] {};
                                         },
                                         "a virtual terminal of the console (/dev/tty0)"},
                             // The kernel's console on a serial port, as /sys/class/tty/console/active
                             // lists it; here a fixture list names the test's pty.
                             RefusedCase{"AnActiveConsoleOfTheKernel",
                                         [](KvdTest& t, Pty& pty) -> std::function<void()> {
                                             const auto list = t.root_.path() / "console-active";
                                             std::ofstream(list) << "tty0 " << pty.name().substr(5) << "\n";
                                             setenv("KV_ACTIVE_CONSOLES", list.c_str(), 1);
                                             const termios before = pty.settings();
                                             std::filesystem::create_symlink(pty.name(), machine::comLink(1));
                                             return [&pty, before] {
                                                 unsetenv("KV_ACTIVE_CONSOLES");
                                                 EXPECT_TRUE(sameSettings(pty.settings(), before));
                                                 pollfd p{pty.master(), POLLIN, 0};
                                                 EXPECT_EQ(poll(&p, 1, 0), 0) << "kvd wrote to the console";
                                             };
                                         },
                                         "an active console of the kernel (pts/"},
                             RefusedCase{"ACharacterDeviceThatIsNoTerminal",
                                         [](KvdTest&, Pty&) -> std::function<void()> {
                                             std::filesystem::create_symlink("/dev/null",
                                                                             machine::comLink(1));
                                             return [] {};
                                         },
                                         "not a terminal device"},
                             // Each open of it would make a new terminal; taken as COM1 it was written to.
                             RefusedCase{"ThePtyMultiplexer",
                                         [](KvdTest&, Pty&) -> std::function<void()> {
                                             std::filesystem::create_symlink("/dev/ptmx",
                                                                             machine::comLink(1));
                                             return [] {};
                                         },
                                         "the pseudo-terminal multiplexer (/dev/ptmx)"},
                             // Tests run as root, which can give the terminal to nobody.
                             RefusedCase{
                                 "AnotherUsersPty",
                                 [](KvdTest&, Pty& pty) -> std::function<void()> {
                                     EXPECT_EQ(chown(pty.name().c_str(), kUnprivilegedId, gid_t(-1)), 0)
                                         << "giving a terminal away needs root";
                                     const termios before = pty.settings();
                                     std::filesystem::create_symlink(pty.name(), machine::comLink(1));
                                     return [&pty, before] {
                                         EXPECT_TRUE(sameSettings(pty.settings(), before));
                                         pollfd p{pty.master(), POLLIN, 0};
                                         EXPECT_EQ(poll(&p, 1, 0), 0) << "kvd wrote to his terminal";
                                     };
                                 },
                                 "a pseudo-terminal of uid 65534, not of this user"},
                             // A link left by a crashed touchsim, and a terminal that got its number
                             // since (its node changed after the link: as new as one made after it).
                             RefusedCase{"APtyNewerThanItsLink",
                                         [](KvdTest&, Pty& pty) -> std::function<void()> {
                                             std::filesystem::create_symlink(pty.name(), machine::comLink(1));
                                             struct stat link {
                                             }, now{};
                                             lstat(machine::comLink(1).c_str(), &link);
                                             // The terminal's change time moves on past the link's.
                                             for (int i = 0; i < 1000; ++i) {
                                                 EXPECT_EQ(chmod(pty.name().c_str(), 0620), 0);
                                                 stat(pty.name().c_str(), &now);
                                                 if (now.st_ctim.tv_sec > link.st_ctim.tv_sec ||
                                                     (now.st_ctim.tv_sec == link.st_ctim.tv_sec &&
                                                      now.st_ctim.tv_nsec > link.st_ctim.tv_nsec))
                                                     break;
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                             }
                                             const termios before = pty.settings();
                                             return [&pty, before] {
                                                 EXPECT_TRUE(sameSettings(pty.settings(), before));
                                                 pollfd p{pty.master(), POLLIN, 0};
                                                 EXPECT_EQ(poll(&p, 1, 0), 0)
                                                     << "kvd wrote to the other terminal";
                                             };
                                         },
                                         "the link is older than the pseudo-terminal /dev/pts/"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pseudo-terminal is followed only through a link made for it: when touchsim is killed outright
// its link stays behind naming a number that the next terminal opened anywhere gets. kvd leaves
// that terminal alone, retry after retry, and takes the line again only once a link is made anew.
TEST_F(KvdTest, AFreedPtyNumberTakenByAnotherTerminalIsLeftAlone) {
    const std::string kHeld = R"(waiting for the link to be made anew"})";
    auto* sim = &startTouchsim("3509", 1);
    startKvd();
    ASSERT_TRUE(waitForLog(kInitSuccess)) << log();
    const std::string number = std::filesystem::read_symlink(machine::comLink(1)).string();
    sim->signal(SIGKILL);
    sim->wait();
    ASSERT_TRUE(waitForLog(kClosed)) << log();
    // Pty numbers are handed out lowest first: the next ones opened here take the freed number
    // unless a test running beside takes it first.
    std::vector<std::unique_ptr<Pty>> terminals;
    Pty* other = nullptr;
    for (int i = 0; i < 256 && !other; ++i) {
        terminals.push_back(std::make_unique<Pty>());
        if (terminals.back()->name() == number) other = terminals.back().get();
    }
    ASSERT_NE(other, nullptr) << "no terminal got " << number;
    const termios before = other->settings();
    // Held back at once (a wake-up by the new terminals); after that only each timed retry (the
    // host's retry period) says so again: one more line is a retry that found the terminal there.
    ASSERT_TRUE(waitForLog(kHeld)) << log();
    const int heldBefore = logCount(kHeld);
    ASSERT_TRUE(waitForLog(kHeld, heldBefore + 1)) << log();
    EXPECT_EQ(logCount(kOpened), 1) << log();
    EXPECT_TRUE(sameSettings(other->settings(), before));
    pollfd p{other->master(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "kvd wrote to the other terminal";
    EXPECT_TRUE(kvd_->running());

    // A controller plugged in again makes its link anew: that line is taken at once.
    sim = &startTouchsim("3509", 1);
    ASSERT_TRUE(waitForLog(kInitSuccess, 2)) << log();
    sim->send("down 100 200");
    sim->send("move 100 200");
    EXPECT_TRUE(waitForLog(kFirstMove)) << log();
}

// ---- at the limits: descriptors, a flooded line ----

TEST_F(KvdTest, OutOfDescriptorsKvdStopsAcceptingSaysSoOnceAndResumes) {
    std::unique_ptr<HeldClients> clients;
    exhaustDescriptors(*this, clients);
    const int opens = logCount(kOpen);
    ASSERT_GT(opens, 0) << log();
    // One accepted client goes: its descriptor takes the next waiting client, and kvd is at the
    // limit again without saying it a second time.
    auto accepted = clients->accepted();
    ASSERT_FALSE(accepted.empty());
    clients->close(accepted.front());
    ASSERT_TRUE(waitForLog(kOpen, opens + 1)) << log();
    EXPECT_EQ(logCount(kPaused), 1) << log();
    EXPECT_EQ(logCount(kResumed), 0) << log();
    // All go: every waiting client is taken, and requests are answered again.
    clients->closeAll();
    ASSERT_TRUE(waitForLog(kResumed)) << log();
    std::string out;
    EXPECT_EQ(kvctl({"12"}, out), 0);
    EXPECT_EQ(out, "status 0\nout 00000000000000000000000000000000\n");
    EXPECT_EQ(logCount(kPaused), 1) << log();
}

TEST_F(KvdTest, ARequestIsAnsweredWhileTheLineIsFlooded) {
    Pty line;
    auto flood = floodTheLine(*this, line);
    for (const char* code : {"12", "9"}) {
        std::string out;
        EXPECT_EQ(kvctl({code}, out), 0) << code << ": " << out;
        EXPECT_EQ(out.rfind("status 0\nout ", 0), 0u) << code << ": " << out;
    }
    EXPECT_TRUE(waitForLog(R"({"kind":"request","code":9,)")) << log();
    const long long before = flood->written();
    EXPECT_TRUE(waitFor([&] { return flood->written() > before + (1 << 20); }))
        << "kvd stopped reading the line";
}
