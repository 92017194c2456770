#include "tools/kvreg/installation.h"

#include <fstream>
#include <system_error>

#include "common/system_error.h"
#include "common/value_names.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_file.h"
#include "tools/kvreg/program_copy.h"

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
    le32(0x000000), le32(0xFFFFFF);      // palette
    f += std::string(xorBytes, '\0');    // XOR mask: nothing drawn
    f += std::string(andBytes, '\xFF');  // AND mask: all transparent
    return f;
}

static void writeFileIfMissing(const fs::path& p, const std::string& content, InstallReport& report) {
    std::error_code ec;  // one that cannot be looked at is written, and that says why it fails
    if (fs::exists(p, ec)) return;
    std::ofstream out(p, std::ios::binary);
    out << content;
    if (!out) throw SystemError("cannot write " + p.string());
    report.created.push_back(p.string());
}

InstallReport installMachine(bool force) {
    InstallReport report;
    fs::path root = machine::rootPath();
    std::error_code ec;
    if (!fs::exists(root, ec)) report.created.push_back(root.string());
    machine::ensureRoot();

    // No COM port is linked to a device: on many machines /dev/ttyS0 is the system console. The
    // user links the controller's port (README, "Using a real controller").
    writeFileIfMissing(machine::windowsDir() / "Cursors" / "Blank.cur", blankCursorFile(), report);
    fs::path programs = root / "Program Files" / "Korvalen";
    if (!fs::exists(programs, ec)) {
        machine::makeRootFolder("Program Files/Korvalen");
        report.created.push_back(programs.string());
    }
    installProgramCopy(programs, kDetectProgram, force, report.created);
    installProgramCopy(programs, kSideKeyProgram, force, report.created);

    // A root is installed when it holds every key and value of the installation; whatever a
    // program wrote before (the driver's "Vxd Init", an empty store) does not count. Values that
    // are there are kept unless forced.
    auto parsed = registry::parseRegistryFile(installationRegistryFile());
    if (parsed.error)
        throw SystemError("installation file, line " + std::to_string(parsed.error->line) + ": " +
                          parsed.error->message);
    registry::RegistryStore store(machine::registryFile());
    std::vector<registry::RegFileOp> missing;
    for (const auto& op : parsed.ops) {
        bool present = op.kind == registry::RegFileOp::CreateKey ? store.keyExists(op.hive, op.key)
                       : op.kind == registry::RegFileOp::SetValue
                           ? store.query(op.hive, op.key, op.name).has_value()
                           : false;
        if (force || !present)
            missing.push_back(op);
        else if (op.kind == registry::RegFileOp::SetValue)
            ++report.valuesKept;
    }
    if (!missing.empty()) {
        registry::applyRegistryFile(store, missing);
        report.registryWritten = true;
    }
    return report;
}

}  // namespace kv::install
