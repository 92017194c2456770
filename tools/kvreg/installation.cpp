#include "tools/kvreg/installation.h"

#include "common/value_names.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_file.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace kv::install {

std::string blankCursorFile() {
    std::string f;
    auto le16 = [&](unsigned v) { f += char(v & 0xFF), f += char(v >> 8 & 0xFF); };
    auto le32 = [&](unsigned v) { le16(v & 0xFFFF), le16(v >> 16); };
    const unsigned xorBytes = 32 * 4, andBytes = 32 * 4, header = 40, palette = 8;
    // File header: reserved, type 2 (cursor), one image.
    le16(0), le16(2), le16(1);
    // Directory entry: 32x32, 2 colours, hot spot (0, 0), size and offset of the image.
    f += char(32), f += char(32), f += char(2), f += char(0);
    le16(0), le16(0);
    le32(header + palette + xorBytes + andBytes), le32(22);
    // Bitmap header: height doubled for the XOR and AND masks, 1 bit per pixel.
    le32(header), le32(32), le32(64), le16(1), le16(1), le32(0), le32(xorBytes + andBytes);
    le32(0), le32(0), le32(0), le32(0);
    le32(0x000000), le32(0xFFFFFF);   // palette
    f += std::string(xorBytes, '\0');  // XOR mask: nothing drawn
    f += std::string(andBytes, '\xFF');  // AND mask: all transparent
    return f;
}

static void writeFileIfMissing(const fs::path& p, const std::string& content, InstallReport& report) {
    if (fs::exists(p)) return;
    std::ofstream out(p, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + p.string());
    report.created.push_back(p.string());
}

InstallReport installMachine(bool force) {
    InstallReport report;
    fs::path root = machine::rootPath();
    std::error_code missing;
    if (!fs::exists(root, missing)) report.created.push_back(root.string());
    machine::ensureRoot();

    for (int n = 1; n <= 4; ++n) {
        fs::path link = machine::comLink(n);
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(link, ec))) continue;
        fs::create_symlink("/dev/ttyS" + std::to_string(n - 1), link, ec);
        if (!ec) report.created.push_back(link.string() + " -> /dev/ttyS" + std::to_string(n - 1));
    }
    writeFileIfMissing(machine::windowsDir() / "Cursors" / "Blank.cur", blankCursorFile(), report);
    fs::path programs = root / "Program Files" / "Korvalen";
    if (!fs::exists(programs)) {
        machine::makePrivateDir(programs);
        report.created.push_back(programs.string());
    }

    registry::RegistryStore store(machine::registryFile());
    if (force || !store.keyExists(registry::Hive::LocalMachine, reg::kKorvalenKey)) {
        auto parsed = registry::parseRegistryFile(installationRegistryFile());
        if (parsed.error)
            throw std::runtime_error("installation file, line " + std::to_string(parsed.error->line) + ": " +
                                     parsed.error->message);
        registry::applyRegistryFile(store, parsed.ops);
        report.registryWritten = true;
    }
    return report;
}

}  // namespace kv::install
