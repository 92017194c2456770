#pragma once
// A machine root after the installation with the controller on COM1: touchsim playing a 3509,
// kvd as built, and the control panel (tapdesk as built) for OK. For the tests of the programs
// that the control panel starts and talks to.
#include <string>

#include "tests/support/kvd_fixture.h"

namespace kv::winapp::test {

class InstalledSystemTest : public kv::test::KvdTest {
protected:
    InstalledSystemTest();

    // touchsim on COM1 and kvd, once the driver has initialised the controller.
    kv::test::ChildProcess& startSystem();
    // A flag of HKLM\SOFTWARE\Korvalen as the control panel keeps it.
    void setFlag(const std::string& name, bool on);
    // Starts tapdesk and makes it apply its settings (as OK does); returns once it has ended.
    void applyThroughControlPanel();
    // One touch with a second point; returns once the driver has taken the release.
    void touch(kv::test::ChildProcess& sim);
    // A window handle as the log shows a code 8 or 11 record.
    static std::string handleRecord(uint32_t hwnd);
    // What the last control panel run printed.
    const std::string& controlPanelOutput() const { return controlPanelOutput_; }

private:
    std::string controlPanelOutput_;
};

}  // namespace kv::winapp::test
