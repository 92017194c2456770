// kvreg: the registry's command-line tool.
//   kvreg import FILE        (FILE "-" reads standard input)
//   kvreg export [KEY]       KEY with its hive, e.g. HKEY_LOCAL_MACHINE\SOFTWARE\Korvalen
//   kvreg install [--force] [--system]  set up the machine root as the installer leaves it
//                            (--system: the machine's root, /var/lib/korvalen, as root)
//   kvreg port COMn DEVICE   the controller's port: links COMn to DEVICE, sets "Port" and "IRQ"
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/machine/machine_root.h"
#include "platform/registry/registry_file.h"
#include "tools/cli/command_line.h"
#include "tools/kvreg/installation.h"
#include "tools/kvreg/port_setting.h"
#include "tools/kvreg/system_root.h"

using namespace kv;

namespace {

const cli::Program kProgram{
    "kvreg",
    "usage: kvreg import FILE       REGEDIT4 or version 5.00 text; - reads standard input\n"
    "       kvreg export [KEY]      REGEDIT4 text, e.g. HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen\n"
    "       kvreg install [--force] [--system]\n"
    "                               set up the machine root as the installer leaves it;\n"
    "                               --system (as root): the system's root for the group korvalen\n"
    "       kvreg port COMn DEVICE  the controller's port: links COMn (1..4) to the serial DEVICE\n"
    "                               and gives the driver that port (\"Port\", \"IRQ\")\n"};

int usage() {
    return cli::usageError(kProgram);
}

int importFile(const std::string& file) {
    std::string text;
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) return cli::failure(kProgram, "cannot read " + file, errno);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto parsed = registry::parseRegistryFile(text);
    if (parsed.error) {
        std::cerr << file << ":" << parsed.error->line << ": " << parsed.error->message
                  << " (nothing imported)\n";
        return 1;
    }
    machine::ensureRoot();
    registry::RegistryStore store(machine::registryFile());
    registry::applyRegistryFile(store, parsed.ops);
    return 0;
}

// Only reads: creates nothing and never waits for another program's write.
registry::RegistryStore openForExport() {
    return registry::RegistryStore::openExisting(registry::RegistryStore::Open::ReadOnly);
}

int exportAll() {
    auto store = openForExport();
    std::string lm = registry::exportRegistry(store, registry::Hive::LocalMachine, "");
    std::string cu = registry::exportRegistry(store, registry::Hive::CurrentUser, "");
    std::cout << lm << cu.substr(cu.find('\n') + 1);
    return 0;
}

int exportKey(const std::string& key) {
    if (key.empty()) return exportAll();
    // The key's hive is checked before the store is opened: a bad name is named as such.
    const size_t slash = key.find('\\');
    const auto hive = registry::hiveFromName(key.substr(0, slash));
    if (!hive) {
        return cli::failure(kProgram, "unknown hive in '" + key + "'");
    }
    const registry::Hive h = *hive;
    auto store = openForExport();
    const std::string path = slash == std::string::npos ? "" : key.substr(slash + 1);
    if (!path.empty() && !store.keyExists(h, path)) {
        return cli::failure(kProgram, "no such key '" + key + "'");
    }
    std::cout << registry::exportRegistry(store, h, path);
    return 0;
}

int installRoot(bool force) {
    auto report = install::installMachine(force);
    std::cout << "machine root: " << machine::rootPath().string() << "\n";
    for (const auto& c : report.created) std::cout << "created " << c << "\n";
    bool linked = false;
    for (int n = 1; n <= 4; ++n) {
        std::error_code ec;
        const auto link = machine::comLink(n);
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) continue;
        std::cout << "COM" << n << " -> " << std::filesystem::read_symlink(link, ec).string() << "\n";
        linked = true;
    }
    if (!linked)
        std::cout << "COM ports: none linked to a device; name the controller's, e.g. kvreg port COM1 "
                     "/dev/serial/by-id/NAME\n";
    // A shared root gets its windows' folder now, made by its owner: the members' programs that
    // register windows then make nothing there.
    if (machine::rootGroup()) machine::makeRootFolder("run/windows");
    if (!report.registryWritten)
        std::cout << "registry: already installed, left as it is (--force rewrites)\n";
    else if (report.valuesKept == 0)
        std::cout << "registry: installation values written\n";
    else
        std::cout << "registry: missing installation values written, " << report.valuesKept
                  << " kept as they were\n";
    return 0;
}

int setPort(int com, const std::string& device) {
    const auto s = install::setControllerPort(com, device);
    std::cout << "COM" << s.com << " -> " << s.device.string() << " (" << s.link.string() << ")\n"
              << "driver port: COM" << s.com << ", I/O " << s.addressText << ", IRQ " << s.irqText
              << "; kvd loads the driver there at its next start ("
              << (machine::rootGroup() ? "sudo systemctl reload kvd" : "systemctl --user reload kvd")
              << ")\n";
    // Not an error: the adapter may be plugged in, or the user given access, afterwards (a group
    // takes a new login).
    if (!s.warning.empty())
        std::cerr << "kvreg: warning: " << s.warning << "\n";
    else if (access(s.device.c_str(), R_OK | W_OK) != 0)
        std::cerr << "kvreg: warning: you cannot open " << s.device.string() << " yet ("
                  << std::strerror(errno) << "); on Debian: sudo adduser $USER dialout, then log in again\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto done = cli::helpOrVersion(kProgram, argc, argv)) return *done;
    try {
        if (argc < 2) return usage();
        std::string cmd = argv[1];
        if (cmd == "import" && argc == 3) return importFile(argv[2]);
        if (cmd == "export" && argc <= 3) return exportKey(argc == 3 ? argv[2] : "");
        if (cmd == "install") {
            bool force = false, system = false;
            for (int i = 2; i < argc; ++i) {
                const std::string option = argv[i];
                if (option == "--force" && !force)
                    force = true;
                else if (option == "--system" && !system)
                    system = true;
                else
                    return usage();
            }
            if (system) install::becomeSystemRoot();
            return installRoot(force);
        }
        if (cmd == "port" && argc == 4) {
            const auto com = install::comPortNumber(argv[2]);
            if (!com || !*argv[3]) return usage();
            return setPort(*com, argv[3]);
        }
        return usage();
    } catch (const std::exception& e) {
        return cli::failure(kProgram, e.what());
    }
}
