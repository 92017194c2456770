/*
 * Turns kvd's argv into Options flag by flag. It stops at the first flag it cannot take and
 * returns the result marked wrong. A last check ties --output to the x11 and wayland pointers.
 */
#include "tools/kvd/options.h"

#include <cerrno>
#include <cstdlib>

#include "platform/host/json_log.h"

namespace kv::kvd {

namespace {

// A whole decimal count: no sign, no trailing text, not past the type's range.
bool readCount(const char* text, uint64_t& value) {
    // The minus is refused here because strtoull would otherwise turn "-1" into a wrapped large
    // value.
    if (!*text || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // errno catches ERANGE, so "18446744073709551616" fails instead of clamping. *end catches
    // trailing text such as "8M".
    if (*end || errno) return false;
    value = v;
    return true;
}

}  // namespace

ParsedOptions parseOptions(int argc, char** argv) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    // Each failure returns a copy of parsed with wrong set.
    const auto wrong = [&parsed](std::string why = {}) {
        parsed.wrong = true;
        parsed.why = std::move(why);
        return parsed;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        // A missing or empty value skips this branch and reaches the final else, so "--log ''" is
        // rejected.
        if (a == "--log" && hasValue && *argv[i + 1]) {
            o.logPath = argv[++i];
        } else if (a == "--log-max" && hasValue) {
            if (!readCount(argv[++i], o.logMax)) return wrong();
        } else if (a == "--log-level" && hasValue) {
            o.logLevel = host::JsonLog::levelNamed(argv[++i]);
            if (o.logLevel < 0) return wrong();
        } else if (a == "--verbose") {
            // Flags apply in order, so whichever of --verbose and --log-level comes last wins.
            o.logLevel = LOG_DEBUG;
        } else if (a == "--uinput") {  // the older spelling of --pointer uinput
            o.pointerBackend = PointerBackend::Uinput;
        } else if (a == "--pointer" && hasValue) {
            if (!parsePointerBackend(argv[++i], o.pointerBackend)) return wrong();
        } else if (a == "--output" && hasValue && *argv[i + 1]) {
            o.pointerOutput = argv[++i];
        } else if (a == "--vmd-version" && hasValue) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 16);
            // Empty text is refused because strtoul would read it as 0. For example, "0401" gives
            // 0x401, while "10000" exceeds 0xFFFF and fails.
            if (!*argv[i] || *end || v > 0xFFFF) return wrong();
            o.vmdVersion = uint32_t(v);
        } else {
            return wrong();
        }
    }
    // This is checked after the loop so that --output and --pointer may come in either order.
    if (!o.pointerOutput.empty() && o.pointerBackend != PointerBackend::X11 &&
        o.pointerBackend != PointerBackend::Wayland)
        return wrong("--output chooses a monitor for --pointer x11 or wayland only");
    return parsed;
}

}  // namespace kv::kvd
