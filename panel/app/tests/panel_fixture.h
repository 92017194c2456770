#pragma once
// A fixture for main-window tests: a fresh machine root with an installed Korvalen key, the
// offscreen QApplication, message boxes answered and recorded instead of shown, and the
// process-wide state as at program start.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "panel/app/application.h"
#include "panel/app/mainform.h"
#include "platform/registry/registry_store.h"
#include "tests/support/seam_guard.h"
#include "tests/support/temp_root.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace kv::panel::test {

class PanelTest : public ::testing::Test {
public:
    PanelTest();
    ~PanelTest() override;

    // HKLM\SOFTWARE\Korvalen as an installation with a loaded 3.1 driver leaves it: the required
    // values, COM1/COM2, "Cfg_COM" = "COM1"; Windows 98.
    void installDefaults();
    void removeKorvalenKey();

    // Values under HKLM\SOFTWARE\Korvalen (text as the panel writes it: no terminating zero).
    void setText(const std::string& name, const std::string& text);
    void setFlag(const std::string& name, bool on);
    void setNumber(const std::string& name, int32_t value);
    void setBytes(const std::string& name, std::vector<uint8_t> bytes);
    void removeValue(const std::string& name);
    std::optional<registry::Value> value(const std::string& name);
    // A value under another key.
    std::optional<registry::Value> value(registry::Hive hive, const std::string& key,
                                         const std::string& name);
    void setWindowsVersion(const std::string& versionNumber);

    // Builds the main window (the start-up load runs); errors escape as they would in main().
    TMainForm& openMainForm();
    TMainForm& form() { return *form_; }

    // Every message box shown so far; answers come from `answers` (IDOK when it runs out).
    std::vector<ShownMessage> shown;
    std::vector<int> answers;
    QStringList shownTexts() const;

    registry::RegistryStore store();

    kv::test::TempMachineRoot root;
    std::unique_ptr<TMainForm> form_;

private:
    kv::test::SeamGuard messages_{setMessageResponder, [this](const ShownMessage& m) {
                                      shown.push_back(m);
                                      if (answers.empty()) return int(IDOK);
                                      int a = answers.front();
                                      answers.erase(answers.begin());
                                      return a;
                                  }};
};

}  // namespace kv::panel::test
