// Version, tick count, double click, cursors and Windows paths on a fresh machine root.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/value_names.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "tests/support/temp_root.h"

using namespace kv::win32;
using kv::registry::Hive;
namespace fs = std::filesystem;

namespace {

// Each test gets its own machine root. SetUp and TearDown empty the process-wide mouse and cursor
// values so that one test's settings do not leak into the next. TearDown also drops any listener,
// since listeners capture a test's local counter.
class Win32 : public ::testing::Test {
protected:
    void SetUp() override {
        kv::machine::ensureRoot();
        forgetSystemSettings();
    }
    void TearDown() override {
        setSystemSettingsListener(nullptr);
        forgetSystemSettings();
    }
    kv::registry::RegistryStore store() { return kv::registry::RegistryStore::openDefault(); }
    // zero is passed to textValue as its second argument; the version cases run the same text both
    // ways.
    void setText(Hive hive, const char* key, const char* name, const std::string& text, bool zero = false) {
        auto s = store();
        s.createKey(hive, key);
        s.set(hive, key, name, kv::registry::textValue(text, zero));
    }
    std::optional<std::string> text(Hive hive, const char* key, const char* name) {
        auto v = store().query(hive, key, name);
        if (!v) return std::nullopt;
        return kv::registry::textOf(*v);
    }
    static void writeFile(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    kv::test::TempMachineRoot root;
};

// Major and minor are both required, and the build defaults to 0: "4.10" gives 4.10.0, and "4.00"
// gives minor 0. A lone "4", a letter or an empty text fails.
TEST_F(Win32, VersionComesFromTheWindowsVersionNumber) {
    struct Case {
        const char* text;
        bool zero;
        bool ok;
        uint32_t major, minor, build;
    } cases[] = {
        {"4.10.2222", false, true, 4, 10, 2222},
        {"4.10.2222", true, true, 4, 10, 2222},
        {"4.00.950", false, true, 4, 0, 950},
        {"4.10", false, true, 4, 10, 0},
        {"", false, false, 0, 0, 0},
        {"Windows 98", false, false, 0, 0, 0},
        {"4", false, false, 0, 0, 0},
        {"4.x", false, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        setText(Hive::LocalMachine, kv::reg::kWindowsVersionKey, kv::reg::kVersionNumber, c.text, c.zero);
        OSVERSIONINFO info;
        // This is a sentinel: on failure the struct must be left as it was, so 77 has to survive.
        info.dwMinorVersion = 77;
        EXPECT_EQ(GetVersionEx(&info), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(info.dwMajorVersion, c.major) << c.text;
            EXPECT_EQ(info.dwMinorVersion, c.minor) << c.text;
            EXPECT_EQ(info.dwBuildNumber, c.build) << c.text;
        } else {
            EXPECT_EQ(info.dwMinorVersion, 77u) << "left untouched: " << c.text;
        }
    }
}

// Checks three failing cases in turn: nothing stored, a number (410) stored instead of text, and a
// null pointer.
TEST_F(Win32, VersionMissingOrNotTextFails) {
    OSVERSIONINFO info;
    EXPECT_FALSE(GetVersionEx(&info));
    auto s = store();
    s.createKey(Hive::LocalMachine, kv::reg::kWindowsVersionKey);
    s.set(Hive::LocalMachine, kv::reg::kWindowsVersionKey, kv::reg::kVersionNumber,
          kv::registry::dwordValue(410));
    EXPECT_FALSE(GetVersionEx(&info));
    EXPECT_FALSE(GetVersionEx(nullptr));
}

TEST_F(Win32, TickCountFollowsASetSourceAndWraps) {
    // Starts 256 ticks before the 32-bit wrap. Adding 0x200 wraps the count to 0x100, and
    // GetTickCount passes that value through unchanged.
    uint32_t now = 0xFFFFFF00u;
    setTickCountSource([&] { return now; });
    EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
    now += 0x200;
    EXPECT_EQ(GetTickCount(), 0x100u);
    setTickCountSource(nullptr);
    uint32_t a = GetTickCount();
    // With the source removed, the real clock is used. The unsigned difference stays small even if
    // the clock wraps between the two reads.
    EXPECT_LE(uint32_t(GetTickCount() - a), 10000u);
}

// The listener is called once for each set, three times here. The reads then come from the process
// values, and the registry holds them as decimal text.
TEST_F(Win32, DoubleClickValuesAreStoredWhereWindowsKeepsThemAndApplied) {
    int notified = 0;
    setSystemSettingsListener([&] { ++notified; });
    EXPECT_EQ(GetDoubleClickTime(), 500u);
    EXPECT_EQ(doubleClickWidth(), 4);

    EXPECT_TRUE(SetDoubleClickTime(300));
    EXPECT_TRUE(SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, 35, nullptr, SPIF_UPDATEINIFILE));
    EXPECT_TRUE(SystemParametersInfoA(SPI_SETDOUBLECLKHEIGHT, 36, nullptr, SPIF_UPDATEINIFILE));
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(GetDoubleClickTime(), 300u);
    EXPECT_EQ(doubleClickWidth(), 35);
    EXPECT_EQ(doubleClickHeight(), 36);
    EXPECT_EQ(text(Hive::CurrentUser, kv::reg::kMouseKey, kv::reg::kDoubleClickSpeed), "300");
    EXPECT_EQ(text(Hive::CurrentUser, kv::reg::kMouseKey, kv::reg::kDoubleClickWidth), "35");
    EXPECT_EQ(text(Hive::CurrentUser, kv::reg::kMouseKey, kv::reg::kDoubleClickHeight), "36");

    // Without the profile flag the value holds for this program only.
    EXPECT_TRUE(SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, 60, nullptr, 0));
    EXPECT_EQ(doubleClickWidth(), 60);
    EXPECT_EQ(text(Hive::CurrentUser, kv::reg::kMouseKey, kv::reg::kDoubleClickWidth), "35");

    // Another program (a later start) reads the stored values; 0 asks for the default time.
    forgetSystemSettings();
    EXPECT_EQ(GetDoubleClickTime(), 300u);
    EXPECT_EQ(doubleClickWidth(), 35);
    EXPECT_TRUE(SetDoubleClickTime(0));
    EXPECT_EQ(GetDoubleClickTime(), 500u);
    // An unknown action returns false.
    EXPECT_FALSE(SystemParametersInfoA(0x1234, 0, nullptr, 0));
}

TEST_F(Win32, ArrowIsBlankWhileItNamesTheBlankCursor) {
    // The length 13 is given explicitly because the bytes contain zeros. copy.cur gets the same
    // bytes so that it is matched by content rather than by path.
    const std::string blankBytes("\0\0\2\0\1\0 blank", 13);
    writeFile(kv::machine::windowsDir() / "Cursors" / "Blank.cur", blankBytes);
    writeFile(kv::machine::windowsDir() / "Cursors" / "arrow_m.cur", "an arrow");
    writeFile(kv::machine::rootPath() / "My Cursors" / "copy.cur", blankBytes);
    struct Case {
        std::optional<std::string> arrow;
        bool blank;
    } cases[] = {
        {GetSystemDirectory() + "\\Cursors\\Blank.cur", true},
        {"c:\\windows\\cursors\\BLANK.CUR", true},
        {"C:\\My Cursors\\copy.cur", true},
        {"C:\\WINDOWS\\Cursors\\arrow_m.cur", false},
        {"C:\\WINDOWS\\Cursors\\missing.cur", false},
        {"", false},
        {std::nullopt, false},
    };
    int notified = 0;
    setSystemSettingsListener([&] { ++notified; });
    // Each case rewrites or deletes the Arrow value and then reloads. The listener fires on every
    // reload, whether the cursor is blank or not.
    for (const auto& c : cases) {
        auto s = store();
        s.createKey(Hive::CurrentUser, kv::reg::kCursorsKey);
        if (c.arrow)
            s.set(Hive::CurrentUser, kv::reg::kCursorsKey, kv::reg::kArrow,
                  kv::registry::textValue(*c.arrow, false));
        else
            s.deleteValue(Hive::CurrentUser, kv::reg::kCursorsKey, kv::reg::kArrow);
        EXPECT_TRUE(SystemParametersInfoA(SPI_SETCURSORS, 0, nullptr, 0));
        EXPECT_EQ(arrowCursorIsBlank(), c.blank) << c.arrow.value_or("(none)");
    }
    EXPECT_EQ(notified, int(std::size(cases)));
}

// The answer is cached on the first read, so editing the registry changes nothing until
// SPI_SETCURSORS reloads.
TEST_F(Win32, ArrowChangesTakeEffectOnlyAtTheReload) {
    writeFile(kv::machine::windowsDir() / "Cursors" / "Blank.cur", "blank");
    EXPECT_FALSE(arrowCursorIsBlank());
    setText(Hive::CurrentUser, kv::reg::kCursorsKey, kv::reg::kArrow, "C:\\WINDOWS\\Cursors\\Blank.cur");
    EXPECT_FALSE(arrowCursorIsBlank());
    SystemParametersInfoA(SPI_SETCURSORS, 0, nullptr, 0);
    EXPECT_TRUE(arrowCursorIsBlank());
}

// Only drive C maps, and names match the existing folders whatever their case. Relative paths,
// other drives, "." and ".." parts, and a path into dosdevices all give the empty string.
TEST_F(Win32, WindowsPathsMapUnderTheMachineRootOnly) {
    fs::path r = kv::machine::rootPath();
    fs::create_directories(r / "Program Files" / "Korvalen");
    fs::create_symlink("/dev/null", kv::machine::dosDevicesDir() / "com1");
    struct Case {
        std::string windows;
        std::string host;  // relative to the root; "-" for no mapping
    } cases[] = {
        {GetWindowsDirectory() + "\\Cursors\\Blank.cur", "windows/Cursors/Blank.cur"},
        {"c:/WINDOWS/cursors", "windows/Cursors"},
        {"C:\\program files\\KORVALEN\\SideKey.exe", "Program Files/Korvalen/SideKey.exe"},
        {"C:\\", ""},
        {"C:", ""},
        {"D:\\WINDOWS", "-"},
        {"\\SideKey.exe", "-"},
        {"SideKey.exe", "-"},
        {"", "-"},
        {"C:\\WINDOWS\\..\\..\\etc\\passwd", "-"},
        {"C:\\.\\WINDOWS", "-"},
        {"C:WINDOWS", "-"},
        {"C:\\dosdevices\\com1", "-"},
    };
    for (const auto& c : cases) {
        // A host of "-" expects the empty string, and an empty host expects the root itself.
        std::string expected = c.host == "-" ? "" : c.host.empty() ? r.string() : (r / c.host).string();
        EXPECT_EQ(windowsPathToHost(c.windows), expected) << c.windows;
    }
    EXPECT_EQ(GetWindowsDirectory(), "C:\\WINDOWS");
}

// Both settings are restored at the end, because they are process-wide and the fixture does not
// reset them.
TEST_F(Win32, ScreenSizeOverrideThenSourceThenVga) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    setScreenSizeSource([](int& w, int& h) { w = 1024, h = 768; });
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    setScreenSizeOverride(800, 600);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    // 42 asks for neither the width nor the height, so the answer is 0.
    EXPECT_EQ(GetSystemMetrics(42), 0);
    setScreenSizeOverride(0, 0);
    setScreenSizeSource(nullptr);
}

}  // namespace
