#include <strings.h>

#include <algorithm>
#include <vector>

#include "platform/machine/machine_root.h"
#include "platform/win32/win32.h"

namespace fs = std::filesystem;

namespace kv::win32 {
namespace {

// The entry of dir whose name matches part without regard to case; part itself when none does.
std::string findEntry(const fs::path& dir, const std::string& part) {
    std::error_code ec;
    if (fs::exists(dir / part, ec)) return part;
    for (const auto& item : fs::directory_iterator(dir, ec)) {
        std::string name = item.path().filename().string();
        if (::strcasecmp(name.c_str(), part.c_str()) == 0) return name;
    }
    return part;
}

bool isInside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    fs::path r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    auto [rootEnd, pathIt] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
    return rootEnd == r.end();
}

}  // namespace

std::string GetWindowsDirectory() {
    return "C:\\WINDOWS";
}
std::string GetSystemDirectory() {
    return "C:\\WINDOWS";
}

std::string windowsPathToHost(const std::string& windowsPath) {
    // Only absolute paths on drive C:, which is the machine root.
    if (windowsPath.size() < 2 || (windowsPath[0] != 'C' && windowsPath[0] != 'c') || windowsPath[1] != ':')
        return {};
    if (windowsPath.size() > 2 && windowsPath[2] != '\\' && windowsPath[2] != '/') return {};
    std::vector<std::string> parts;
    std::string cur;
    for (size_t i = 2; i <= windowsPath.size(); ++i) {
        char c = i < windowsPath.size() ? windowsPath[i] : '\\';
        if (c == '\\' || c == '/') {
            if (cur == "." || cur == "..") return {};
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else if (c == '\0') {
            return {};
        } else {
            cur += c;
        }
    }
    fs::path root = machine::rootPath();
    fs::path host = root;
    for (const auto& part : parts) host /= findEntry(host, part);
    // A symbolic link in the machine root (dosdevices) must not lead a program start outside it.
    if (!isInside(host, root)) return {};
    return host.string();
}

}  // namespace kv::win32
