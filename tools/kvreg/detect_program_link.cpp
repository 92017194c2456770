#include "tools/kvreg/detect_program_link.h"

namespace fs = std::filesystem;

namespace kv::install {

void linkDetectProgram(const fs::path& programFolder, bool force, std::vector<std::string>& created) {
    std::error_code ec;
    // Installed together: kvdetect lies in the folder of this program.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const fs::path program = self.parent_path() / "kvdetect";
    if (!fs::is_regular_file(program, ec)) return;

    const fs::path link = programFolder / kDetectProgramName;
    const fs::file_status st = fs::symlink_status(link, ec);
    if (fs::exists(st)) {
        // Only a link of an earlier installation is replaced, and only when forced.
        if (!force || !fs::is_symlink(st) || fs::read_symlink(link, ec) == program) return;
        fs::remove(link);
    }
    fs::create_symlink(program, link);
    created.push_back(link.string());
}

}  // namespace kv::install
