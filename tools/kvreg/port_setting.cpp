#include "tools/kvreg/port_setting.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/system_error.h"
#include "common/value_names.h"
#include "panel/settings/encodings.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"

namespace fs = std::filesystem;

namespace kv::install {

namespace {

constexpr int kComPorts = 4;  // the installation's port table: COM1..COM4

std::string fileKind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a device";
}

// The serial device the link will name: it must be a character device now (a terminal: a serial
// port, a USB adapter, touchsim's pseudo-terminal).
fs::path checkedDevice(const fs::path& device) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(device, ec);
    if (ec) throw SystemError::fromErrno("cannot use " + device.string(), ec.value());
    struct stat st {};
    if (stat(absolute.c_str(), &st) != 0)
        throw SystemError::fromErrno("cannot use " + device.string(), errno);
    if (!S_ISCHR(st.st_mode))
        throw SystemError("cannot use " + device.string() + ": it is " + fileKind(st.st_mode) +
                          ", not a serial device (name the controller's port, e.g. "
                          "/dev/serial/by-id/NAME or /dev/ttyS1)");
    return absolute;
}

std::string portTableText(registry::RegistryStore& store, const std::string& name) {
    const auto v = store.query(registry::Hive::LocalMachine, reg::kKorvalenKey, name);
    if (!v)
        throw SystemError("the machine root has no \"" + name +
                          "\" in its port table (run kvreg install first)");
    return registry::textOf(*v);
}

// Anything but a link at the link's place is the user's and stays.
void checkLinkPlace(const fs::path& link) {
    std::error_code ec;
    const auto status = fs::symlink_status(link, ec);
    if (fs::exists(status) && !fs::is_symlink(status))
        throw SystemError("cannot link " + link.string() +
                          ": something other than a link is there; move it away first");
}

// Replaces the link in one step.
void placeLink(const fs::path& link, const fs::path& device) {
    checkLinkPlace(link);
    std::error_code ec;
    const fs::path part = link.string() + ".new";
    fs::remove(part, ec);
    fs::create_symlink(device, part, ec);
    if (!ec) fs::rename(part, link, ec);
    if (ec) {
        const int err = ec.value();
        fs::remove(part, ec);
        throw SystemError::fromErrno("cannot link " + link.string(), err);
    }
}

}  // namespace

std::optional<int> comPortNumber(const std::string& name) {
    if (name.size() != 4 || strncasecmp(name.c_str(), "COM", 3) != 0) return std::nullopt;
    const int n = name[3] - '0';
    if (n < 1 || n > kComPorts) return std::nullopt;
    return n;
}

PortSetting setControllerPort(int com, const fs::path& device) {
    PortSetting s;
    s.com = com;
    s.device = checkedDevice(device);
    auto store = registry::RegistryStore::openExisting(registry::RegistryStore::Open::Existing);
    const std::string comName = "COM" + std::to_string(com);
    s.addressText = portTableText(store, comName + reg::kComAddrSuffix);
    s.irqText = portTableText(store, comName + reg::kComIrqSuffix);
    s.link = machine::comLink(com);
    checkLinkPlace(s.link);

    const auto port = settings::portBytes(s.addressText);
    const auto irq = settings::irqBytes(s.irqText);
    store.transaction([&] {
        auto set = [&](const char* name, const registry::Value& v) {
            store.set(registry::Hive::LocalMachine, reg::kKorvalenKey, name, v);
        };
        // As the control panel's OK writes a port chosen in its list.
        set(reg::kIsComUserDef, registry::dwordValue(0));
        set(reg::kCfgCom, registry::textValue(comName, false));
        set(reg::kCfgIrq, registry::textValue(s.irqText, false));
        set(reg::kCfgPort, registry::textValue(s.addressText, false));
        set(reg::kPort, registry::binaryValue({port[0], port[1]}));
        set(reg::kIrq, registry::binaryValue({irq[0], irq[1]}));
    });
    machine::makePrivateDir(machine::dosDevicesDir());
    placeLink(s.link, s.device);
    return s;
}

}  // namespace kv::install
