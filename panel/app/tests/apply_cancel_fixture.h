#pragma once
// What the Apply and Cancel tests share: an installed machine root, a recording driver, scripted
// answers to message boxes, and helper processes playing the programs the panel talks to.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/messages.h"
#include "common/value_names.h"
#include "panel/app/application.h"
#include "panel/app/globals.h"
#include "panel/app/mainform.h"
#include "platform/devfile/device_file.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "platform/win32/win32.h"
#include "platform/winmsg/window_messages.h"
#include "tests/support/child_process.h"
#include "tests/support/registered_windows.h"
#include "tests/support/seam_guard.h"
#include "tests/support/temp_root.h"
#include "tests/support/waiting.h"

namespace kv::panel::handlers_test {

using registry::Hive;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Request {
    uint32_t code;
    Bytes in;
    bool operator==(const Request&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Request& r) {
    os << "code " << r.code << " [";
    for (uint8_t b : r.in) os << ' ' << std::hex << int(b) << std::dec;
    return os << " ]";
}

// The driver as the panel sees it through the device file: every request is recorded.
class RecordingDriver : public win32::DeviceBackend {
public:
    bool available = true;
    int opens = 0;
    int closes = 0;
    std::vector<Request> requests;

    std::unique_ptr<win32::DeviceConnection> open() override {
        if (!available) return nullptr;
        ++opens;
        return std::make_unique<Connection>(*this);
    }

private:
    class Connection : public win32::DeviceConnection {
    public:
        explicit Connection(RecordingDriver& d) : driver_(d) {}
        ~Connection() override { ++driver_.closes; }
        uint32_t request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t*, uint32_t) override {
            driver_.requests.push_back({code, Bytes(in, in + inSize)});
            return 0;
        }

    private:
        RecordingDriver& driver_;
    };
};

// A helper program (kvwin listen, a script) whose standard output is read line by line.
using Helper = kv::test::LineChild;

std::string kvwin();

using kv::test::waitForFirstLine;
using kv::test::waitForWindow;

class HandlerTest : public ::testing::Test {
protected:
    HandlerTest();
    ~HandlerTest() override;

    // The installation's values plus a driver that has initialised the controller.
    void install();
    // The main window after start-up load, shown.
    TMainForm& startPanel();
    // Ends the current main window (a later startPanel() is a new run of the program).
    void endPanel();

    registry::RegistryStore store() { return registry::RegistryStore::openDefault(); }
    void setText(Hive hive, const std::string& key, const std::string& name, const std::string& text);
    void setDword(const std::string& name, uint32_t v);
    void setBinary(const std::string& name, Bytes bytes);
    void remove(Hive hive, const std::string& key, const std::string& name);
    std::optional<std::string> text(Hive hive, const std::string& key, const std::string& name);
    std::optional<std::string> korvalenText(const std::string& name) {
        return text(Hive::LocalMachine, reg::kKorvalenKey, name);
    }
    std::optional<registry::Value> korvalenValue(const std::string& name) {
        return store().query(Hive::LocalMachine, reg::kKorvalenKey, name);
    }
    std::vector<registry::NamedValue> korvalenValues() {
        return store().values(Hive::LocalMachine, reg::kKorvalenKey);
    }
    std::vector<uint32_t> codesSent() const;
    // Runs the events of the loop until the program has been told to end, or a generous limit.
    bool pumpUntilTerminated();

    kv::test::TempMachineRoot root;
    RecordingDriver driver;
    std::deque<int> answers;          // next message box answers; IDNO when none is left
    std::vector<ShownMessage> shown;  // every message box, in order
    std::unique_ptr<TMainForm> form;

private:
    // The panel's seams, put back however the test ends (after the form, which the destructor ends).
    kv::test::SeamGuard screen_{[] { win32::setScreenSizeOverride(0, 0); }};
    kv::test::SeamGuard device_{win32::setDeviceBackend, &driver};
    kv::test::SeamGuard messages_{setMessageResponder, [this](const ShownMessage& m) {
                                      shown.push_back(m);
                                      if (answers.empty())
                                          return m.buttons == MsgButtons::YesNo ? int(IDNO) : int(IDOK);
                                      int a = answers.front();
                                      answers.pop_front();
                                      return a;
                                  }};
};

inline registry::Value dword(uint32_t v) {
    return registry::dwordValue(v);
}
inline registry::Value binary(Bytes b) {
    return registry::binaryValue(std::move(b));
}

}  // namespace kv::panel::handlers_test
