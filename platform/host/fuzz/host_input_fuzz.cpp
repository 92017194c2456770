// The driver host's own input: what the registry store holds when the driver loads (any bytes,
// any type, any length, for every value the driver reads) and what comes in on its serial line
// (any bytes, hang-ups, the line coming back with a break), through the host's registry services,
// the serial adapter on a real pseudo-terminal and the driver's interrupt service.
//
// Input: a header of registry values, then a program of line operations:
//   header   flags:u8, then for each of "Port" "IRQ" "Swap" "X1" "X2" "Y1" "Y2" "OSVersion":
//            type:u8 length:u8 bytes[length % 9] (flags bit i: value i absent). Flag bit 7 clear
//            stores "Port" 03 F8 instead (COM1), so that most inputs reach the line.
//   ops      0x00..0xEF: that many + 1 bytes follow, written to the far end of the line
//            0xF0: the far end hangs up (the line is lost), then comes back on a new pty and link
//            0xF1: the driver is unloaded and loaded again (a restart)
//            other: a control request: code:u8 length:u8 in[length % 12]
// The controller's request for re-initialisation (FF FC) is written as FF FD: an initialisation
// waits out answer timeouts in tens of milliseconds, which would cut the rate a hundredfold, and
// its exchanges are the decoder fuzzer's to cover.
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "common/value_names.h"
#include "driver/fuzz/fuzz_input.h"
#include "driver/platform_services.h"
#include "driver/state.h"
#include "platform/host/driver_host.h"
#include "platform/host/host_platform.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "platform/serial/controlling_terminal.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 8> kValues{reg::kPort, reg::kIrq, reg::kSwap, reg::kX1,
                                             reg::kX2,   reg::kY1,  reg::kY2,   reg::kOsVersion};

using Input = kv::test::FuzzInput;

void fail(const char* what) {
    std::fprintf(stderr, "host_input_fuzz: %s\n", what);
    std::abort();
}

// The far end of COM1: a pty whose terminal side is linked as dosdevices/com1, made anew after
// each hang-up (as a controller plugged in again makes its link anew).
class FarEnd {
public:
    FarEnd() { plugIn(); }
    void plugIn() {
        master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!master_ || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0) fail("no pty");
        const fs::path link = machine::comLink(1);
        std::error_code ec;
        fs::remove(link, ec);
        fs::create_symlink(ptsname(master_.get()), link);
    }
    void hangUp() { master_.reset(); }
    void send(std::vector<uint8_t> bytes) {
        for (size_t i = 1; i < bytes.size(); ++i)
            if (bytes[i - 1] == 0xFF && bytes[i] == 0xFC) bytes[i] = 0xFD;
        if (!bytes.empty() && bytes.back() == 0xFF) bytes.back() = 0xFE;
        if (master_) (void)!::write(master_.get(), bytes.data(), bytes.size());
    }
    // What the driver sent the controller is read and dropped, so the line never fills.
    void drain() {
        uint8_t buf[512];
        while (master_ && ::read(master_.get(), buf, sizeof buf) > 0) {
        }
    }

private:
    UniqueFd master_;
};

// The store's pages in one block of the fuzzer's own, taken before any connection opens: every
// input's writes make the driver's connection drop its cached pages and read them again, and
// under ASan each page allocated afresh is a new block to fault in and fill.
void keepStorePagesInOneBlock() {
    constexpr int kPageSize = 4096, kPages = 512;
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK) return;
    const int line = kPageSize + header;
    static std::vector<uint8_t> block(size_t(line) * kPages);
    (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, block.data(), line, kPages);
}

struct World {
    World() {
        keepStorePagesInOneBlock();
        // In memory where the system has it: the store's syncs to a disk would set the pace.
        std::error_code ec;
        std::string tmpl =
            (fs::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp") + std::string("/kvfuzz-XXXXXX");
        char* dir = tmpl.data();
        if (!mkdtemp(dir)) fail("no temporary folder");
        setenv("KORVALEN_ROOT", dir, 1);
        machine::ensureRoot();
        // No session has the fuzzer's pty as its terminal: an empty process table says so without
        // reading every process's status at each open of the line.
        const fs::path noProcesses = fs::path(dir) / "no-processes";
        fs::create_directory(noProcesses);
        serial::setProcessTable(strdup(noProcesses.c_str()));
        store = std::make_unique<registry::RegistryStore>(machine::registryFile());
        store->createKey(registry::Hive::LocalMachine, reg::kKorvalenKey);
        far = std::make_unique<FarEnd>();
        log = std::make_unique<host::JsonLog>(std::fopen("/dev/null", "w"));
        platform = std::make_unique<host::HostPlatform>(host::HostOptions{}, *log, nullptr);
        driver = std::make_unique<host::DriverHost>(*platform);
    }
    std::unique_ptr<registry::RegistryStore> store;
    std::unique_ptr<FarEnd> far;
    std::unique_ptr<host::JsonLog> log;
    std::unique_ptr<host::HostPlatform> platform;
    std::unique_ptr<host::DriverHost> driver;
    std::vector<uint8_t> lastHeader{0xFF, 0xFF};  // no header is this short: the first is stored
};

World& world() {
    static World* w = new World;
    return *w;
}

void storeValues(World& w, Input& in) {
    // The same header as the input before stores the same values: the store is left as it is.
    const size_t start = in.position();
    const uint8_t flags = in.byte();
    for (size_t i = 0; i < kValues.size(); ++i) {
        in.byte();
        in.bytes(in.byte() % 9);
    }
    const auto read = in.between(start, in.position());
    std::vector<uint8_t> header(read.begin(), read.end());
    if (header == w.lastHeader) return;
    w.lastHeader = std::move(header);
    Input values(w.lastHeader.data(), w.lastHeader.size());
    values.byte();
    w.store->transaction([&] {
        for (size_t i = 0; i < kValues.size(); ++i) {
            const uint32_t type = values.byte() % 12;
            const auto run = values.bytes(values.byte() % 9);
            std::vector<uint8_t> data(run.begin(), run.end());
            if (i == 0 && !(flags & 0x80)) {
                w.store->set(registry::Hive::LocalMachine, reg::kKorvalenKey, kValues[i],
                             registry::binaryValue({0x03, 0xF8}));
            } else if (flags & (1u << i)) {
                w.store->deleteValue(registry::Hive::LocalMachine, reg::kKorvalenKey, kValues[i]);
            } else {
                w.store->set(registry::Hive::LocalMachine, reg::kKorvalenKey, kValues[i],
                             registry::Value{type, std::move(data)});
            }
        }
    });
}

// The line's receive interrupt on, as the controller initialisation leaves it: at the driver's
// own address, whatever "Port" said (a UART it does not address never interrupts it).
void receiveInterruptOn(World& w) {
    const uint16_t port = driver::state().port;
    w.platform->Out_Byte(uint16_t(port + 3), 0x03);
    w.platform->Out_Byte(uint16_t(port + 1), 0x01);
    w.platform->Out_Byte(uint16_t(port + 4), 0x0B);
}

void service(World& w) {
    for (auto& [com, uart] : w.platform->uarts()) uart->pump();
    w.driver->serviceInterrupts();
    w.far->drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    Input in(data, size);
    storeValues(w, in);
    if (w.driver->load(true)) receiveInterruptOn(w);
    for (int ops = 0; ops < 256 && !in.empty(); ++ops) {
        const uint8_t op = in.byte();
        if (op < 0xF0) {
            // Bytes of several sends arrive together, as a line delivers them in bursts; they are
            // serviced before anything else happens (a pty round trip costs a kernel flush).
            const auto run = in.bytes(size_t(op) + 1);
            w.far->send({run.begin(), run.end()});
            continue;
        }
        service(w);
        if (op == 0xF0) {
            w.far->hangUp();
            service(w);
            w.far->plugIn();
            w.platform->reopenLines();
            service(w);
        } else if (op == 0xF1) {
            w.driver->unload();
            if (w.driver->load(true)) receiveInterruptOn(w);
        } else {
            const uint32_t code = in.byte();
            if (code == 3 || code == 1 || code == 2) continue;  // controller exchanges: see the top
            const auto run = in.bytes(in.byte() % 12);
            std::vector<uint8_t> request(run.begin(), run.end());
            std::array<uint8_t, 16> out{};
            w.driver->request(code, request.data(), uint32_t(request.size()), out.data(),
                              uint32_t(out.size()));
            service(w);
        }
        w.platform->flushRegistry();
    }
    service(w);
    w.driver->unload();
    w.platform->flushRegistry();
    return 0;
}
