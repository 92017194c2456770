#pragma once
// The values of the Korvalen key in one table: how each is stored, what a reader takes when it is
// absent, and the range a reader keeps it in. Readers and writers take these facts from here.
// The typed accessors (common/settings.h) are made from it; the per-port values ("COM" + n +
// "_IRQ" / "_ADDR") are a family of names, read there too.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "common/value_names.h"

namespace kv::reg {

enum class Encoding : uint8_t {
    Text,      // REG_SZ: the characters; readers stop at the first zero byte
    Flag,      // REG_DWORD, written as 0 or 1; non-zero reads as true
    Number,    // REG_DWORD, signed
    BytePair,  // REG_BINARY, exactly 2 bytes
};

// Who writes the value; a text keeps its writer's form: the driver ends it with a zero byte, the
// control panel (and what writes as it does) does not.
enum class Writer : uint8_t {
    Driver,
    Panel,
    Installation,  // outside this system; nothing here writes it but a test's fixture
};

enum class WhenAbsent : uint8_t {
    Required,  // start-up reads it without a fallback, so a missing value ends start-up
    Default,   // readers take the setting's default
    Empty,     // reads as the empty text
    Unset,     // readers skip what it controls: a box stays unchecked, a label keeps its text,
               // the driver keeps its own default
};

struct Setting {
    const char* name;
    Encoding encoding;
    Writer writer;
    WhenAbsent whenAbsent;
    // Default: the number a reader takes. Required: what a fresh installation stores (a text
    // holds it in decimal).
    int32_t value = 0;
    const char* defaultText = nullptr;  // Default of a text
    int32_t min = 0;                    // a reader clamps to min..max when min < max
    int32_t max = 0;

    constexpr bool hasRange() const { return min < max; }
    constexpr int32_t clamp(int32_t v) const { return !hasRange() ? v : v < min ? min : v > max ? max : v; }
};

inline constexpr Setting kSettings[] = {
    // Written by the driver.
    {kVxdVersion, Encoding::Text, Writer::Driver, WhenAbsent::Default, 0, "Unknown"},
    {kVxdInit, Encoding::Text, Writer::Driver, WhenAbsent::Empty},  // not "Success"
    {kSupportChip, Encoding::Text, Writer::Driver, WhenAbsent::Unset},
    {kChipType, Encoding::Text, Writer::Driver, WhenAbsent::Unset},
    {kChipBaudRate, Encoding::Text, Writer::Driver, WhenAbsent::Unset},
    {kFirmware, Encoding::BytePair, Writer::Driver, WhenAbsent::Unset},  // start-up shows "1000"
    // Read by the driver at load.
    {kOsVersion, Encoding::BytePair, Writer::Panel, WhenAbsent::Unset},
    {kPort, Encoding::BytePair, Writer::Panel, WhenAbsent::Unset},
    {kIrq, Encoding::BytePair, Writer::Panel, WhenAbsent::Unset},
    {kX1, Encoding::BytePair, Writer::Panel, WhenAbsent::Unset},
    {kX2, Encoding::BytePair, Writer::Panel, WhenAbsent::Unset},
    {kY1, Encoding::BytePair, Writer::Panel, WhenAbsent::Unset},
    {kY2, Encoding::BytePair, Writer::Panel, WhenAbsent::Unset},
    {kSwap, Encoding::BytePair, Writer::Installation, WhenAbsent::Unset},
    // The control panel's own settings.
    {kRestart, Encoding::Flag, Writer::Panel, WhenAbsent::Required, 0},
    {kIsComUserDef, Encoding::Flag, Writer::Panel, WhenAbsent::Required, 0},
    {kCfgCom, Encoding::Text, Writer::Panel, WhenAbsent::Empty},
    {kCfgIrq, Encoding::Text, Writer::Panel, WhenAbsent::Empty},
    {kCfgPort, Encoding::Text, Writer::Panel, WhenAbsent::Empty},
    {kUserIrq, Encoding::Text, Writer::Panel, WhenAbsent::Empty},
    {kUserPort, Encoding::Text, Writer::Panel, WhenAbsent::Empty},
    {kCtrlRightPanel, Encoding::Flag, Writer::Panel, WhenAbsent::Unset},
    {kCtrlSound, Encoding::Flag, Writer::Panel, WhenAbsent::Unset},
    {kCtrlLongBeep, Encoding::Flag, Writer::Panel, WhenAbsent::Unset},  // and control code 13 is not sent
    {kHideCursor, Encoding::Flag, Writer::Panel, WhenAbsent::Unset},
    {kOldArrow, Encoding::Text, Writer::Panel, WhenAbsent::Unset},  // nothing to restore
    {kIsCursorOffset, Encoding::Flag, Writer::Panel, WhenAbsent::Unset},
    // An empty text is a conversion error, so these are required as well.
    {kCursorOffsetDX, Encoding::Text, Writer::Panel, WhenAbsent::Required, 0},
    {kCursorOffsetDY, Encoding::Text, Writer::Panel, WhenAbsent::Required, 0},
    {kCfgDKSpeed, Encoding::Number, Writer::Panel, WhenAbsent::Default, 500, nullptr, 100, 900},
    {kCfgDKArea, Encoding::Number, Writer::Panel, WhenAbsent::Default, 50, nullptr, 10, 90},
    // Empty at start-up; the calibration's readers fall back to the default calibration.
    {kCfgX1, Encoding::Text, Writer::Panel, WhenAbsent::Empty},
    {kCfgX2, Encoding::Text, Writer::Panel, WhenAbsent::Empty},
    {kCfgY1, Encoding::Text, Writer::Panel, WhenAbsent::Empty},
    {kCfgY2, Encoding::Text, Writer::Panel, WhenAbsent::Empty},
    {kInstallDir, Encoding::Text, Writer::Installation, WhenAbsent::Empty},  // SideKey cannot be started
};

namespace schema_detail {
// Value names are compared as the registry compares them: without regard to letter case.
constexpr bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] - 'A' + 'a') : a[i];
        const char y = (b[i] >= 'A' && b[i] <= 'Z') ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}
}  // namespace schema_detail

// The entry of a value name (in any letter case, as the registry matches names); naming a value
// outside the table is a compile error where the lookup is constant, a logic_error otherwise.
constexpr const Setting& setting(std::string_view name) {
    for (const Setting& s : kSettings)
        if (schema_detail::sameName(name, s.name)) return s;
    throw std::logic_error("no such setting in the Korvalen key");
}

namespace schema_detail {
constexpr bool namesUnique() {
    for (size_t i = 0; i < std::size(kSettings); ++i)
        for (size_t j = i + 1; j < std::size(kSettings); ++j)
            if (sameName(kSettings[i].name, kSettings[j].name)) return false;
    return true;
}
}  // namespace schema_detail
static_assert(schema_detail::namesUnique(), "a value listed twice");
static_assert(setting(kCfgDKSpeed).clamp(1000) == 900 && setting(kCfgDKArea).clamp(0) == 10);
static_assert(&setting(kFirmwareDriverSpelling) == &setting(kFirmware));

}  // namespace kv::reg
