/*
 * Turns the probe window's exchange into plain functions. ProbeSchedule::tick picks a rate and a
 * command number for each tick, and probeCommand maps that number to its frame. readProbeAnswer
 * reads each received block, as blockHexText renders it, into a ProbeResult. Answers are matched
 * by character positions in that text, so blockHexText's three-character spacing and textPart's
 * positions counted from 1 must agree.
 */
#include "probe/probe_protocol.h"

#include <cstdio>

#include "common/chips.h"

namespace kv::detect {

// Any n other than 1 or 2, including 0 and 3, yields the speed probe.
const ProbeCommand& probeCommand(int n) {
    switch (n) {
        case 1:
            return kFirmwareQuery;
        case 2:
            return kIdentityQuery;
        default:
            return kSpeedProbe;
    }
}

std::string chipForBaud(int baud) {
    for (const SpeedProbe& s : kSpeedSearch)
        if (int(s.baud) == baud) return std::string(s.chip);
    return {};
}

std::string blockHexText(const char* bytes, size_t length) {
    std::string text;
    text.reserve(length * 3);
    // Room for "FF " and the terminating NUL that snprintf writes.
    char digits[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%.2X ", static_cast<unsigned char>(bytes[i]));
        text += digits;
    }
    return text;
}

std::string textPart(const std::string& text, size_t pos, size_t len) {
    // Position 0 lies before the text, so it also yields empty.
    if (pos < 1 || pos > text.size()) return {};
    return text.substr(pos - 1, len);
}

bool readProbeAnswer(const std::string& t, int currentBaud, ProbeResult& result) {
    // Eight characters cover "FF 70 00" without its trailing blank.
    const bool acknowledgement = textPart(t, 1, 8) == "FF 70 00";
    // Firmware answer: FF and the two version bytes. Not the end of the probe by itself.
    if (textPart(t, 1, 2) == "FF" && !acknowledgement)
        result.FoundFirmware = textPart(t, 4, 2) + textPart(t, 7, 2);
    if (acknowledgement) {
        result.IsFound = true;
        result.FoundBaud = currentBaud;
        result.FoundChip = chipForBaud(currentBaud);
        // An acknowledgement with no earlier firmware answer reports "1000".
        if (result.FoundFirmware.empty()) result.FoundFirmware = "1000";
        return true;
    }
    // Identity answer F0 00 and the chip id in bytes 2 and 3.
    if (textPart(t, 1, 5) == "F0 00") {
        result.IsFound = true;
        // For "F0 00 35 09 " this takes positions 7-8 and 10-11, giving "3509".
        result.FoundChip = textPart(t, 7, 2) + textPart(t, 10, 2);
        result.FoundBaud = currentBaud;
        return true;
    }
    return false;
}

ProbeTick ProbeSchedule::tick(int currentBaud) {
    ProbeTick out;
    // ProbeStep cycles 1, 2, 3, 0. Step 0 writes nothing and marks the end of a cycle at this
    // rate.
    auto nextCommand = [&] {
        ++ProbeStep;
        if (ProbeStep >= 4) ProbeStep = 0;
        out.command = ProbeStep;
    };
    if (IsFirstPass) {
        out.baudRate = int(kChipSpeeds[0].baud);
        nextCommand();
        // The first rate thus gets commands 1 to 3 and then one idle tick.
        if (ProbeStep == 0) IsFirstPass = false;
        return out;
    }
    int rate = currentBaud;
    // The rate drops only after a full cycle, and a rate of 0 finishes the schedule.
    if (ProbeStep == 0) {
        rate = int(nextSlowerBaud(uint32_t(rate)));
    }
    out.baudRate = rate;
    if (rate != 0)
        nextCommand();
    else
        out.finished = true;
    return out;
}

}  // namespace kv::detect
