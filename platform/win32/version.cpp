/*
 * Fills an OSVERSIONINFO from the VersionNumber string value in the local machine hive, opening
 * the registry store read-only on each call. The text is parsed as major.minor with an optional
 * build. readNumber reads each part and moves a shared position forward. A store exception, a
 * missing or non-string value, or malformed text returns false before info is written.
 */
#include <charconv>
#include <optional>

#include "common/value_names.h"
#include "platform/registry/registry_store.h"
#include "platform/win32/win32.h"

namespace kv::win32 {
namespace {

// Reads the decimal number at pos and steps past it; nullopt when no digit is there.
std::optional<uint32_t> readNumber(const std::string& text, size_t& pos) {
    uint32_t v = 0;
    // from_chars for an unsigned type accepts digits only, so a leading sign or space fails; a
    // number above 2^32-1 gives result_out_of_range and so nullopt.
    auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), v);
    if (ec != std::errc()) return std::nullopt;
    pos = size_t(end - text.data());
    return v;
}

}  // namespace

bool GetVersionEx(OSVERSIONINFO* info) {
    if (!info) return false;
    std::optional<registry::Value> value;
    try {
        auto store = registry::RegistryStore::openExisting(registry::RegistryStore::Open::ReadOnly);
        value = store.query(registry::Hive::LocalMachine, reg::kWindowsVersionKey, reg::kVersionNumber);
    } catch (const std::exception&) {
        return false;
    }
    if (!value || (value->type != registry::REG_SZ && value->type != registry::REG_EXPAND_SZ)) return false;

    // "major.minor[.build]", e.g. "4.10.2222" (Windows 98) or "4.00.950" (Windows 95).
    std::string text = registry::textOf(*value);
    size_t pos = 0;
    auto major = readNumber(text, pos);
    // A missing dot after the major part fails: "4" alone is rejected, while "4.10" succeeds with
    // build 0.
    if (!major || pos >= text.size() || text[pos] != '.') return false;
    ++pos;
    auto minor = readNumber(text, pos);
    if (!minor) return false;
    uint32_t build = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // An unreadable build, as in "4.10.", gives 0 rather than failing the call.
        build = readNumber(text, pos).value_or(0);
    }
    info->dwMajorVersion = *major;
    info->dwMinorVersion = *minor;
    info->dwBuildNumber = build;
    info->dwPlatformId = 1;
    return true;
}

}  // namespace kv::win32
