#include "tools/kvreg/port_setting.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/setting_encodings.h"
#include "common/settings.h"
#include "common/system_error.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/korvalen_key.h"
#include "platform/serial/terminal_line.h"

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

constexpr const char* kByIdFolder = "/dev/serial/by-id";

// The serial device the link will name: a terminal the driver host would take (a serial port, a
// USB adapter, touchsim's pseudo-terminal), checked by the driver host's own checks. A USB
// adapter's stable name that is missing (not plugged in) is taken with a warning.
fs::path checkedDevice(const fs::path& device, std::string& warning) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(device, ec);
    if (ec) throw SystemError::fromErrno("cannot use " + device.string(), ec.value());
    struct stat st {};
    if (stat(absolute.c_str(), &st) != 0) {
        if (errno == ENOENT && absolute.lexically_normal().parent_path() == kByIdFolder) {
            warning = absolute.string() +
                      " is not there now: the adapter is not plugged in, or the name is "
                      "mistyped (ls -l " +
                      std::string(kByIdFolder) + "/ lists those plugged in)";
            return absolute;
        }
        throw SystemError::fromErrno("cannot use " + device.string(), errno);
    }
    if (!S_ISCHR(st.st_mode))
        throw SystemError("cannot use " + device.string() + ": it is " + fileKind(st.st_mode) +
                          ", not a serial device (name the controller's port, e.g. "
                          "/dev/serial/by-id/NAME or /dev/ttyS1)");
    // What kvd would refuse, with its reason; one it cannot reach yet (no access) is left to the
    // warning about access.
    if (const auto checked = serial::checkDevice(absolute); checked.refused())
        throw SystemError("cannot use " + device.string() + ": " + checked.why +
                          "; kvd would refuse it (name the controller's port, e.g. /dev/serial/by-id/NAME "
                          "or /dev/ttyS1)");
    return absolute;
}

settings::ListedPort listedPort(registry::KorvalenKey& key, int com) {
    auto port = settings::readListedPort(key, com);
    if (!port || port->address.empty())
        throw SystemError("the machine root has no COM" + std::to_string(com) +
                          " in its port table (run kvreg install first)");
    return *std::move(port);
}

// Anything but a link at the link's place is the user's and stays. held is the link reached
// through dosdevices/ as checked (machine::heldPath), link its name for the messages.
void checkLinkPlace(const fs::path& held, const fs::path& link) {
    std::error_code ec;
    const auto status = fs::symlink_status(held, ec);
    if (fs::exists(status) && !fs::is_symlink(status))
        throw SystemError("cannot link " + link.string() +
                          ": something other than a link is there; move it away first");
}

// Replaces the link in one step, in dosdevices/ as checked.
void placeLink(const fs::path& link, const fs::path& device) {
    const fs::path held = machine::heldPath("dosdevices", link.filename().string());
    if (held.empty()) throw SystemError("cannot link " + link.string() + ": its folder cannot be used");
    checkLinkPlace(held, link);
    std::error_code ec;
    const fs::path part = held.string() + ".new";
    fs::remove(part, ec);
    fs::create_symlink(device, part, ec);
    if (!ec) fs::rename(part, held, ec);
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
    s.device = checkedDevice(device, s.warning);
    auto store = registry::RegistryStore::openExisting(registry::RegistryStore::Open::Existing);
    registry::KorvalenKey key(store);
    const std::string comName = "COM" + std::to_string(com);
    settings::ListedPort listed = listedPort(key, com);
    s.addressText = std::move(listed.address);
    s.irqText = std::move(listed.irq);
    s.link = machine::comLink(com);
    if (const fs::path held = machine::heldPath("dosdevices", s.link.filename().string()); !held.empty())
        checkLinkPlace(held, s.link);

    store.transaction([&] {
        // As the control panel's OK writes a port chosen in its list.
        settings::IsComUserDef.write(key, false);
        settings::CfgCom.write(key, comName);
        settings::CfgIrq.write(key, s.irqText);
        settings::CfgPort.write(key, s.addressText);
        settings::Port.write(key, settings::portBytes(s.addressText));
        settings::Irq.write(key, settings::irqBytes(s.irqText));
    });
    machine::makeRootFolder("dosdevices");
    placeLink(s.link, s.device);
    return s;
}

}  // namespace kv::install
