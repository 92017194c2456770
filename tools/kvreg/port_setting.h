#pragma once
// `kvreg port COMn DEVICE`: gives the driver its controller's port, as the control panel's OK
// stores a port choice, with the COM link that the emulated PC reaches the device through.
#include <filesystem>
#include <optional>
#include <string>

namespace kv::install {

// The COM port number of "COM1".."COM4" (any letter case); nothing for any other text.
std::optional<int> comPortNumber(const std::string& name);

struct PortSetting {
    int com = 0;
    std::string addressText;  // "COMn_ADDR" of the installation's port table, e.g. "3F8H"
    std::string irqText;      // "COMn_IRQ", e.g. "4"
    std::filesystem::path link;
    std::filesystem::path device;  // what the link names, absolute
    std::string warning;           // about a device that is not there now; "" when it is
};

// Links dosdevices/comN to device and stores "Port" and "IRQ" (and the panel's choice
// "Cfg_COM", "Cfg_Port", "Cfg_IRQ", "IsComUserDef" 0) from the port table of an installed root.
// Refuses, with SystemError naming why and changing nothing, a device that is not a
// character device or that the driver host would refuse (not a terminal, a console, /dev/ptmx,
// another user's pseudo-terminal: serial::checkDevice, with its reason), a comN that is not a
// link (a file of the user's) and a root without the port table. A missing /dev/serial/by-id/
// name is taken, with a warning. Throws machine::RootError for a root that cannot be used.
PortSetting setControllerPort(int com, const std::filesystem::path& device);

}  // namespace kv::install
