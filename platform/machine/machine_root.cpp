#include "platform/machine/machine_root.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace kv::machine {

fs::path rootPath() {
    if (const char* r = std::getenv("KORVALEN_ROOT"); r && *r) return fs::path(r);
    if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) return fs::path(s) / "korvalen";
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw std::runtime_error("no machine root: set KORVALEN_ROOT or HOME");
    return fs::path(home) / ".local" / "state" / "korvalen";
}

fs::path registryFile() { return rootPath() / "registry.db"; }
fs::path dosDevicesDir() { return rootPath() / "dosdevices"; }
fs::path windowsDir() { return rootPath() / "windows"; }
fs::path runDir() { return rootPath() / "run"; }
fs::path comLink(int n) { return dosDevicesDir() / ("com" + std::to_string(n)); }

static void makePrivateDir(const fs::path& dir) {
    std::error_code ec;
    if (fs::create_directories(dir, ec))
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!fs::is_directory(dir))
        throw std::runtime_error("cannot create folder " + dir.string() + (ec ? ": " + ec.message() : ""));
}

fs::path ensureRoot() {
    fs::path root = rootPath();
    makePrivateDir(root);
    for (const fs::path& d : {dosDevicesDir(), windowsDir(), windowsDir() / "Cursors", runDir()})
        makePrivateDir(d);
    return root;
}

fs::path comDevice(const std::string& comName) {
    if (comName.size() < 4 || comName.size() > 6) return {};
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(comName[i])) != "COM"[i]) return {};
    for (size_t i = 3; i < comName.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(comName[i]))) return {};
    int n = std::stoi(comName.substr(3));
    if (n < 1) return {};
    fs::path link = comLink(n);
    std::error_code ec;
    if (!fs::is_symlink(link, ec)) return {};
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    return target.is_absolute() ? target : dosDevicesDir() / target;
}

}  // namespace kv::machine
