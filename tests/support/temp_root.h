#pragma once
// A fresh machine root for one test: a temporary folder set as KORVALEN_ROOT for the
// life of the object and removed afterwards. Tests never touch the user's root.
#include <filesystem>

namespace kv::test {

class TempMachineRoot {
public:
    TempMachineRoot();
    ~TempMachineRoot();
    TempMachineRoot(const TempMachineRoot&) = delete;
    TempMachineRoot& operator=(const TempMachineRoot&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
    bool hadPrevious_ = false;
};

}  // namespace kv::test
