#include "panel/app/tests/panel_fixture.h"

#include <QApplication>

#include "common/value_names.h"
#include "panel/app/design_scale.h"
#include "panel/app/globals.h"
#include "panel/settings/schema_values.h"
#include "platform/machine/machine_root.h"
#include "platform/win32/win32.h"

// Fontconfig keeps caches for the life of the process, Qt's Wayland platform the objects of its
// connection and its X platform those of its D-Bus connection; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libQt6WaylandClient\nleak:libwayland-client\nleak:libxdg-shell\n"
           "leak:libdbus-1\n";
}

namespace kv::panel::test {

namespace {
void ensureApplication() {
    if (QApplication::instance()) return;
    // Window tests never need a display, however the test runner set the environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The main window's tests run on a screen of its design resolution, where the design's own
    // numbers (client area, test panel, pictures) hold; other resolutions have a test of their own.
    if (qEnvironmentVariableIsEmpty("QT_FONT_DPI")) qputenv("QT_FONT_DPI", QByteArray::number(kDesignDpi));
    useWholePixelScaling();
    static int argc = 1;
    static char name[] = "panel_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the whole test program
}
}  // namespace

using registry::Hive;

PanelTest::PanelTest() {
    ensureApplication();
    machine::ensureRoot();
    resetProcessState();
    resetTerminated();
    win32::forgetSystemSettings();
    win32::setScreenSizeOverride(800, 600);
}

PanelTest::~PanelTest() {
    form_.reset();
    win32::setScreenSizeOverride(0, 0);
    win32::forgetSystemSettings();
    resetProcessState();
    resetTerminated();
}

registry::RegistryStore PanelTest::store() {
    return registry::RegistryStore::openDefault();
}

void PanelTest::installDefaults() {
    auto s = store();
    settings::storeRequiredValues(s);
    setText(reg::kVxdVersion, "3.1.01");
    setText(reg::kVxdInit, "Fail");
    setText("COM1_IRQ", "4");
    setText("COM1_ADDR", "3F8H");
    setText("COM2_IRQ", "3");
    setText("COM2_ADDR", "2F8H");
    setText(reg::kCfgCom, "COM1");
    setWindowsVersion("4.10.1998");
}

void PanelTest::removeKorvalenKey() {
    store().deleteKey(Hive::LocalMachine, reg::kKorvalenKey);
}

void PanelTest::setText(const std::string& name, const std::string& text) {
    store().set(Hive::LocalMachine, reg::kKorvalenKey, name, registry::textValue(text, false));
}
void PanelTest::setFlag(const std::string& name, bool on) {
    setNumber(name, on ? 1 : 0);
}
void PanelTest::setNumber(const std::string& name, int32_t v) {
    store().set(Hive::LocalMachine, reg::kKorvalenKey, name, registry::dwordValue(uint32_t(v)));
}
void PanelTest::setBytes(const std::string& name, std::vector<uint8_t> bytes) {
    store().set(Hive::LocalMachine, reg::kKorvalenKey, name, registry::binaryValue(std::move(bytes)));
}
void PanelTest::removeValue(const std::string& name) {
    store().deleteValue(Hive::LocalMachine, reg::kKorvalenKey, name);
}
std::optional<registry::Value> PanelTest::value(const std::string& name) {
    return store().query(Hive::LocalMachine, reg::kKorvalenKey, name);
}
std::optional<registry::Value> PanelTest::value(Hive hive, const std::string& key, const std::string& name) {
    return store().query(hive, key, name);
}
void PanelTest::setWindowsVersion(const std::string& versionNumber) {
    auto s = store();
    s.createKey(Hive::LocalMachine, reg::kWindowsVersionKey);
    s.set(Hive::LocalMachine, reg::kWindowsVersionKey, reg::kVersionNumber,
          registry::textValue(versionNumber, true));
}

TMainForm& PanelTest::openMainForm() {
    form_ = std::make_unique<TMainForm>();
    return *form_;
}

QStringList PanelTest::shownTexts() const {
    QStringList texts;
    for (const auto& m : shown) texts << m.text;
    return texts;
}

}  // namespace kv::panel::test
