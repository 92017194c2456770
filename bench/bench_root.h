#pragma once
// An installed machine root for the benchmarks that start programs: a temporary KORVALEN_ROOT
// with the installation's registry file imported and COM1 (3F8, IRQ 4) as the controller's port.
#include <filesystem>

#include "tests/support/temp_root.h"

namespace kv::bench {

class InstalledRoot {
public:
    InstalledRoot();
    const std::filesystem::path& path() const { return root_.path(); }

private:
    test::TempMachineRoot root_;
};

}  // namespace kv::bench
