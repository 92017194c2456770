#pragma once
// A machine root with the Korvalen key installed, touchsim controllers on its COM links and a
// kvd started from KV_BIN_DIR, for end-to-end tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/registry/registry_store.h"
#include "tests/support/kvd_harness.h"
#include "tests/support/temp_root.h"

namespace kv::test {

// The root is made before the harness that writes into it, and goes after it.
struct WithTempMachineRoot {
    TempMachineRoot root_;
};

class KvdTest : public ::testing::Test, public WithTempMachineRoot, public KvdHarness {
protected:
    KvdTest();

public:  // also for the steps that tables of cases hand the fixture
    // "Port"/"IRQ" as the control panel stores them (most significant byte first).
    void setPort(uint16_t port, uint16_t irq);
    std::optional<registry::Value> korvalenValue(const std::string& name);
    std::string korvalenText(const std::string& name);
};

}  // namespace kv::test
