#include "tools/kvreg/program_copy.h"

#include <fstream>

#include "common/system_error.h"

namespace fs = std::filesystem;

namespace kv::install {

namespace {
// An earlier copy is a native program; a file of someone else's (a script) is not touched.
bool isEarlierCopy(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) return false;
    char magic[4] = {};
    std::ifstream(p, std::ios::binary).read(magic, sizeof magic);
    return std::string(magic, 4) ==
           "\x7F"
           "ELF";
}
}  // namespace

void installProgramCopy(const fs::path& programFolder, const ProgramCopy& copy, bool force,
                        std::vector<std::string>& created) {
    std::error_code ec;
    // Installed together: our programs lie in the folder of this one.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const fs::path program = self.parent_path() / copy.program;
    if (!fs::is_regular_file(program, ec)) return;

    const fs::path target = programFolder / copy.windowsName;
    if (fs::exists(fs::symlink_status(target, ec)) && !(force && isEarlierCopy(target))) return;
    // Copied under a new name and renamed: a run of the old copy is never cut short.
    const fs::path part = programFolder / (std::string(copy.windowsName) + ".new");
    fs::copy_file(program, part, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::permissions(part,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
    if (!ec) fs::rename(part, target, ec);
    if (ec) throw SystemError::fromErrno("cannot install " + target.string(), ec.value());
    created.push_back(target.string());
}

}  // namespace kv::install
