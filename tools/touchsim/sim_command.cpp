/*
 * Turns one script or standard-input line into a SimCommand, or into Nothing with an error message
 * when the line is refused; blank lines and lines whose first word starts with '#' give Nothing
 * with an empty error. The first word picks the command, and every number goes through
 * parseNumber, which demands the whole word and an upper bound. Touch and reset packets are built
 * from the protocol constants and pointPacket.
 */
#include "tools/touchsim/sim_command.h"

#include <charconv>
#include <sstream>

#include "common/protocol.h"

namespace kv::touchsim {

namespace {

// from_chars takes no sign, space or prefix, and p == end refuses trailing text, so "-1", " 5" and
// "12x" all fail; a value past uint32_t gives an error code rather than wrapping.
bool parseNumber(const std::string& word, uint32_t max, uint32_t& value, int base = 10) {
    const char* end = word.data() + word.size();
    auto [p, ec] = std::from_chars(word.data(), end, value, base);
    return ec == std::errc() && p == end && value <= max;
}

bool readCoordinates(std::istringstream& in, uint16_t& x, uint16_t& y) {
    std::string xs, ys, extra;
    uint32_t xv = 0, yv = 0;
    // Exactly two words: a missing Y or a third word ("down 1 2 3") is refused before any number
    // is read.
    if (!(in >> xs >> ys) || (in >> extra)) return false;
    if (!parseNumber(xs, 1023, xv) || !parseNumber(ys, 1023, yv)) return false;
    x = uint16_t(xv);
    y = uint16_t(yv);
    return true;
}

}  // namespace

ParseResult parseSimCommand(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    // verb is non-empty once >> has succeeded, so verb[0] is in range.
    if (!(in >> verb) || verb[0] == '#') return {Nothing{}, ""};
    uint16_t x = 0, y = 0;
    if (verb == "down" || verb == "move") {
        if (!readCoordinates(in, x, y)) return {Nothing{}, verb + " needs X Y in 0..1023"};
        auto point = pointPacket(x, y);
        SendBytes s;
        // down is the touch-down packet followed by the point, move the point alone: "down 256
        // 512" gives FF FD FD, then FF 01 00 02 00.
        if (verb == "down") s.bytes.assign(kTouchDownPacket.begin(), kTouchDownPacket.end());
        s.bytes.insert(s.bytes.end(), point.begin(), point.end());
        return {s, ""};
    }
    std::string word, extra;
    if (verb == "up" || verb == "reset" || verb == "regs") {
        if (in >> extra) return {Nothing{}, verb + " takes no arguments"};
        if (verb == "regs") return {ShowRegisters{}, ""};
        if (verb == "up") return {SendBytes{{kReleasePacket.begin(), kReleasePacket.end()}}, ""};
        return {SendBytes{{kSync, kReinitRequest}}, ""};
    }
    if (verb == "raw") {
        SendBytes s;
        std::string hex;
        while (in >> word) hex += word;
        if (hex.empty() || hex.size() % 2) return {Nothing{}, "raw needs hexadecimal bytes"};
        for (size_t i = 0; i < hex.size(); i += 2) {
            uint32_t b = 0;
            if (!parseNumber(hex.substr(i, 2), 0xFF, b, 16))
                return {Nothing{}, "raw needs hexadecimal bytes"};
            s.bytes.push_back(uint8_t(b));
        }
        return {s, ""};
    }
    if (verb == "wait") {
        uint32_t ms = 0;
        // The bound 3600000 caps a wait at one hour.
        if (!(in >> word) || !parseNumber(word, 3600000, ms) || (in >> extra))
            return {Nothing{}, "wait needs milliseconds"};
        return {Wait{ms}, ""};
    }
    if (verb == "silent") {
        if (!(in >> word) || (word != "on" && word != "off") || (in >> extra))
            return {Nothing{}, "silent needs on or off"};
        return {SetSilent{word == "on"}, ""};
    }
    return {Nothing{}, "unknown command " + verb};
}

}  // namespace kv::touchsim
