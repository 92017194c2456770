/*
 * Builds the shared starting state for the Apply and Cancel tests and offers small helpers over
 * the registry store. The constructor readies the machine root, clears process and termination
 * state, fixes the screen at 800x600 and writes an installation with install(). startPanel() can
 * be called again within a test: each call discards the previous window and starts a fresh run.
 * The remaining helpers read and write values, mostly under the Korvalen key. codesSent() and
 * pumpUntilTerminated() turn the recording driver and the loop's end signal into simple checks.
 */
#include "panel/app/tests/apply_cancel_fixture.h"

#include "panel/settings/schema_values.h"
#include "tests/support/child_process.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/programs.h"

namespace kv::panel::handlers_test {

using namespace std::chrono_literals;

// Absolute path of the kvwin helper program in the test binary directory.
std::string kvwin() {
    return (kv::test::binDir() / "kvwin").string();
}

HandlerTest::HandlerTest() {
    // Runs before install(), which writes registry values and cursor files under
    // machine::windowsDir().
    machine::ensureRoot();
    resetProcessState();
    resetTerminated();
    win32::forgetSystemSettings();
    // Cursor offset expectations depend on this size; the screen_ guard sets the override back to
    // 0x0 afterwards.
    win32::setScreenSizeOverride(800, 600);
    install();
}

HandlerTest::~HandlerTest() {
    // The window ends inside the destructor body, before the member seam guards are destroyed.
    form.reset();
    win32::forgetSystemSettings();
    resetTerminated();
}

void HandlerTest::install() {
    auto s = store();
    const std::string k = reg::kKorvalenKey;
    auto txt = [&](const char* name, const char* value) {
        s.set(Hive::LocalMachine, k, name, registry::textValue(value, false));
    };
    // The required values go in first; the calls below then add or overwrite single values by
    // name.
    settings::storeRequiredValues(s);
    // Choosing COM2 in a test shows PORT "2F8H" and stores IRQ 3, both taken from these pairs.
    txt("COM1_IRQ", "4");
    txt("COM1_ADDR", "3F8H");
    txt("COM2_IRQ", "3");
    txt("COM2_ADDR", "2F8H");
    txt("COM3_IRQ", "4");
    txt("COM3_ADDR", "3E8H");
    txt("COM4_IRQ", "3");
    txt("COM4_ADDR", "2E8H");
    txt(reg::kInstallDir, "C:\\Program Files\\Korvalen");
    s.set(Hive::LocalMachine, k, reg::kSwap, binary({0, 0}));
    txt(reg::kVxdVersion, "3.1.01");
    txt(reg::kVxdInit, "Success");
    // The panel starts on COM1, so PORT loads as "3F8H".
    txt(reg::kCfgCom, "COM1");
    s.createKey(Hive::LocalMachine, reg::kWindowsVersionKey);
    s.set(Hive::LocalMachine, reg::kWindowsVersionKey, reg::kVersionNumber,
          registry::textValue("4.10.2222", true));
    // Both keys start empty; tests delete the Cursors key to make the Arrow write fail.
    s.createKey(Hive::CurrentUser, reg::kCursorsKey);
    s.createKey(Hive::CurrentUser, reg::kMouseKey);
    fs::path cursors = machine::windowsDir() / "Cursors";
    // The explicit length of 12 writes the embedded zero bytes; streaming the bare literal would
    // stop at its first zero.
    std::ofstream(cursors / "Blank.cur", std::ios::binary) << std::string("\0\0\2\0\1\0blank", 12);
    std::ofstream(cursors / "arrow_m.cur", std::ios::binary) << "arrow";
}

TMainForm& HandlerTest::startPanel() {
    // The old window goes first, so a second call within a test behaves like a new program run.
    form.reset();
    resetProcessState();
    resetTerminated();
    form = std::make_unique<TMainForm>();
    form->show();
    return *form;
}

void HandlerTest::endPanel() {
    form.reset();
}

void HandlerTest::setText(Hive hive, const std::string& key, const std::string& name,
                          const std::string& value) {
    auto s = store();
    // The key is created first, so this also works for keys that install() never made.
    s.createKey(hive, key);
    s.set(hive, key, name, registry::textValue(value, false));
}

void HandlerTest::setDword(const std::string& name, uint32_t v) {
    store().set(Hive::LocalMachine, reg::kKorvalenKey, name, dword(v));
}

void HandlerTest::setBinary(const std::string& name, Bytes bytes) {
    store().set(Hive::LocalMachine, reg::kKorvalenKey, name, binary(std::move(bytes)));
}

void HandlerTest::remove(Hive hive, const std::string& key, const std::string& name) {
    store().deleteValue(hive, key, name);
}

std::optional<std::string> HandlerTest::text(Hive hive, const std::string& key, const std::string& name) {
    auto v = store().query(hive, key, name);
    // A missing value gives nullopt, so a missing value and an empty text compare differently.
    if (!v) return std::nullopt;
    return registry::textOf(*v);
}

std::vector<uint32_t> HandlerTest::codesSent() const {
    std::vector<uint32_t> codes;
    // Only the codes are kept, in the order they were sent; the input bytes are dropped.
    for (const auto& r : driver.requests) codes.push_back(r.code);
    return codes;
}

bool HandlerTest::pumpUntilTerminated() {
    // Polls Terminated() while pumping events and gives false if ten seconds pass first.
    return kv::test::waitWithEvents([] { return Terminated(); }, 10s);
}

}  // namespace kv::panel::handlers_test
