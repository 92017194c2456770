#pragma once
// Typed accessors of the Korvalen key's values, made from the schema's table: each value's
// encoding fixes the type a program reads and writes (a text, a flag, a number, a byte pair), so
// that writing a value in another encoding does not compile. The bytes stored are the schema's:
// a text keeps its writer's form, a flag is 0 or 1, a number and a flag take 4 bytes
// little-endian, a byte pair exactly 2.
//
// They work on any open Korvalen key that offers the four calls of SettingsKey: the control
// panel's TRegistry with the key open, the tools' and the driver host's adapters of the store.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/registry_value.h"
#include "common/settings_schema.h"

namespace kv::settings {

// Why a key refuses a read; the key's refuse() throws its own error for it.
enum class Refusal : uint8_t {
    Missing,    // a value the schema requires is absent
    WrongType,  // the stored type or length is not the value's encoding
};

// The one open key the accessors read and write. value() is nullopt for an absent value;
// refuse() throws and does not return.
template <class K>
concept SettingsKey = requires(K& key, const char* name, const registry::Value& v, Refusal why) {
    { key.value(name) } -> std::same_as<std::optional<registry::Value>>;
    key.store(name, v);
    key.remove(name);
    key.refuse(name, why);
};

template <reg::Encoding>
struct Form;
template <>
struct Form<reg::Encoding::Text> {
    using Type = std::string;
};
template <>
struct Form<reg::Encoding::Flag> {
    using Type = bool;
};
template <>
struct Form<reg::Encoding::Number> {
    using Type = int32_t;
};
template <>
struct Form<reg::Encoding::BytePair> {
    using Type = std::array<uint8_t, 2>;
};

namespace detail {
// Not constant: reached while making an accessor, it stops the compilation.
inline void encodingDiffers() {}
}  // namespace detail

template <reg::Encoding E>
class Setting {
public:
    using Type = typename Form<E>::Type;

    consteval explicit Setting(std::string_view name) : entry_(&reg::setting(name)) {
        if (entry_->encoding != E) detail::encodingDiffers();
    }

    constexpr const char* name() const { return entry_->name; }
    constexpr const reg::Setting& entry() const { return *entry_; }
    // The value's name in any letter case, as the registry matches names.
    constexpr bool named(std::string_view name) const {
        return reg::schema_detail::sameName(name, entry_->name);
    }

    // The bytes as the value's writer stores them.
    registry::Value encode(const Type& value) const {
        if constexpr (E == reg::Encoding::Text) {
            return registry::textValue(value, entry_->writer == reg::Writer::Driver);
        } else if constexpr (E == reg::Encoding::Flag) {
            return registry::dwordValue(value ? 1 : 0);
        } else if constexpr (E == reg::Encoding::Number) {
            return registry::dwordValue(uint32_t(value));
        } else {
            return registry::binaryValue({value[0], value[1]});
        }
    }

    // The stored value as read; nothing when its type or length is not the encoding's. A text
    // ends at its first zero byte, a number is kept in its range, a shorter byte pair fills from
    // the start.
    std::optional<Type> decode(const registry::Value& v) const {
        if constexpr (E == reg::Encoding::Text) {
            if (v.type != registry::REG_SZ && v.type != registry::REG_EXPAND_SZ) return std::nullopt;
            return registry::textOf(v);
        } else if constexpr (E == reg::Encoding::BytePair) {
            if (v.type != registry::REG_BINARY || v.data.size() > 2) return std::nullopt;
            Type pair{};
            std::copy(v.data.begin(), v.data.end(), pair.begin());
            return pair;
        } else {
            if (v.type != registry::REG_DWORD || v.data.size() != 4) return std::nullopt;
            const auto n = int32_t(uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 |
                                   uint32_t(v.data[2]) << 16 | uint32_t(v.data[3]) << 24);
            if constexpr (E == reg::Encoding::Flag)
                return n != 0;
            else
                return entry_->clamp(n);
        }
    }

    // The stored value, or nothing when absent.
    template <SettingsKey K>
    std::optional<Type> read(K& key) const {
        const auto stored = key.value(name());
        if (!stored) return std::nullopt;
        auto value = decode(*stored);
        if (!value) key.refuse(name(), Refusal::WrongType);
        return value;
    }

    // The stored value, or what the schema gives a reader when it is absent: a required number
    // or flag is refused, a default taken, anything else reads as empty, off or 00 00.
    template <SettingsKey K>
    Type get(K& key) const {
        if (auto value = read(key)) return *std::move(value);
        if constexpr (E == reg::Encoding::Text) {
            return entry_->defaultText ? Type(entry_->defaultText) : Type();
        } else {
            if constexpr (E != reg::Encoding::BytePair) {
                if (entry_->whenAbsent == reg::WhenAbsent::Required) key.refuse(name(), Refusal::Missing);
            }
            if constexpr (E == reg::Encoding::Number) return entry_->value;
            return Type{};
        }
    }

    template <SettingsKey K>
    void write(K& key, const Type& value) const {
        key.store(name(), encode(value));
    }

    template <SettingsKey K>
    void erase(K& key) const {
        key.remove(name());
    }

private:
    const reg::Setting* entry_;
};

using Text = Setting<reg::Encoding::Text>;
using Flag = Setting<reg::Encoding::Flag>;
using Number = Setting<reg::Encoding::Number>;
using BytePair = Setting<reg::Encoding::BytePair>;

// Written by the driver.
inline constexpr Text VxdVersion{reg::kVxdVersion};
inline constexpr Text VxdInit{reg::kVxdInit};
inline constexpr Text SupportChip{reg::kSupportChip};
inline constexpr Text ChipType{reg::kChipType};
inline constexpr Text ChipBaudRate{reg::kChipBaudRate};
inline constexpr BytePair Firmware{reg::kFirmware};
// Read by the driver at load.
inline constexpr BytePair OsVersion{reg::kOsVersion};
inline constexpr BytePair Port{reg::kPort};
inline constexpr BytePair Irq{reg::kIrq};
inline constexpr BytePair X1{reg::kX1};
inline constexpr BytePair X2{reg::kX2};
inline constexpr BytePair Y1{reg::kY1};
inline constexpr BytePair Y2{reg::kY2};
inline constexpr BytePair Swap{reg::kSwap};
// The control panel's own.
inline constexpr Flag Restart{reg::kRestart};
inline constexpr Flag IsComUserDef{reg::kIsComUserDef};
inline constexpr Text CfgCom{reg::kCfgCom};
inline constexpr Text CfgIrq{reg::kCfgIrq};
inline constexpr Text CfgPort{reg::kCfgPort};
inline constexpr Text UserIrq{reg::kUserIrq};
inline constexpr Text UserPort{reg::kUserPort};
inline constexpr Flag CtrlRightPanel{reg::kCtrlRightPanel};
inline constexpr Flag CtrlSound{reg::kCtrlSound};
inline constexpr Flag CtrlLongBeep{reg::kCtrlLongBeep};
inline constexpr Flag HideCursor{reg::kHideCursor};
inline constexpr Text OldArrow{reg::kOldArrow};
inline constexpr Flag IsCursorOffset{reg::kIsCursorOffset};
inline constexpr Text CursorOffsetDX{reg::kCursorOffsetDX};
inline constexpr Text CursorOffsetDY{reg::kCursorOffsetDY};
inline constexpr Number CfgDKSpeed{reg::kCfgDKSpeed};
inline constexpr Number CfgDKArea{reg::kCfgDKArea};
inline constexpr Text CfgX1{reg::kCfgX1};
inline constexpr Text CfgX2{reg::kCfgX2};
inline constexpr Text CfgY1{reg::kCfgY1};
inline constexpr Text CfgY2{reg::kCfgY2};
inline constexpr Text InstallDir{reg::kInstallDir};

// The calibration's values in byte order X1, X2, Y1, Y2: the panel's texts and the byte pairs.
inline constexpr std::array<Text, 4> kCalibTexts{Text{reg::kCalibTextNames[0]}, Text{reg::kCalibTextNames[1]},
                                                 Text{reg::kCalibTextNames[2]},
                                                 Text{reg::kCalibTextNames[3]}};
inline constexpr std::array<BytePair, 4> kCalibPairs{
    BytePair{reg::kCalibPairNames[0]}, BytePair{reg::kCalibPairNames[1]}, BytePair{reg::kCalibPairNames[2]},
    BytePair{reg::kCalibPairNames[3]}};

// A port of the installation's port table: the texts "COM" + n + "_IRQ" and "COM" + n + "_ADDR",
// e.g. "4" and "3F8H".
struct ListedPort {
    std::string irq;
    std::string address;
};

namespace detail {
inline std::string listedName(int number, const char* suffix) {
    return "COM" + std::to_string(number) + suffix;
}
template <SettingsKey K>
std::optional<std::string> listedText(K& key, const std::string& name) {
    const auto stored = key.value(name.c_str());
    if (!stored) return std::nullopt;
    if (stored->type != registry::REG_SZ && stored->type != registry::REG_EXPAND_SZ)
        key.refuse(name.c_str(), Refusal::WrongType);
    return registry::textOf(*stored);
}
}  // namespace detail

// COM n of the port table; none when its "_IRQ" is absent (the table ends there). An absent
// "_ADDR" reads as the empty text.
template <SettingsKey K>
std::optional<ListedPort> readListedPort(K& key, int number) {
    auto irq = detail::listedText(key, detail::listedName(number, reg::kComIrqSuffix));
    if (!irq) return std::nullopt;
    auto address = detail::listedText(key, detail::listedName(number, reg::kComAddrSuffix));
    return ListedPort{*std::move(irq), address.value_or(std::string())};
}

}  // namespace kv::settings
