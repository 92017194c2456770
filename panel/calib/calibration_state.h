#pragma once
// The four calibration bytes, the state of a calibration run that lives for the whole program,
// and the reading of the stored calibration.
#include <array>
#include <cstdint>
#include <string>

#include "common/value_names.h"
#include "panel/settings/registry_access.h"

namespace kv::panel {

// Positions of the bytes in every calibration request and in the stored forms.
enum CalibIndex { kX1 = 0, kX2 = 1, kY1 = 2, kY2 = 3 };

// One target of the run: which raw coordinate it measures and how the byte is derived.
struct CalibTarget {
    const char* caption;
    bool usesRawX;  // else raw Y
    int delta;      // added to the raw byte
    CalibIndex index;
};
inline constexpr int kCalibTargetCount = 4;
inline constexpr CalibTarget kCalibTargets[kCalibTargetCount] = {
    {"TOP", false, +3, kY1},
    {"RIGHT", true, -3, kX2},
    {"BOTTOM", false, -3, kY2},
    {"LEFT", true, +3, kX1},
};

inline constexpr uint32_t kTouchIntervalMs = 900;
// Requests carry 10 bytes: the four calibration bytes and six more that stay zero.
inline constexpr std::size_t kCalibRequestSize = 10;
using CalibRequest = std::array<uint8_t, kCalibRequestSize>;

struct CalibrationState {
    int32_t CalibStep = 0;       // target awaiting a touch
    uint32_t LastTouchTick = 0;  // tick of the last accepted touch; never reset
    CalibRequest CalBytes{};
    std::array<std::string, 4> Texts;                // "%02XH" of X1, X2, Y1, Y2
    std::array<std::array<uint8_t, 2>, 4> Images{};  // REG_BINARY images of X1, X2, Y1, Y2
    std::array<uint8_t, 10> RawReply{};              // kept between touches
};

// The one instance shared by every opening of the calibration window.
CalibrationState& calibrationState();

// True when a touch at `now` comes at least 900 ms after the last accepted one (tick wrap included).
inline bool touchIntervalElapsed(uint32_t now, uint32_t lastTouch) {
    return uint32_t(now - lastTouch) >= kTouchIntervalMs;
}

// The value v of a touch at the target: the raw low byte moved by the target's delta, unclamped.
int32_t touchValue(const CalibTarget& target, uint8_t rawX, uint8_t rawY);

// Takes the current raw reply for the target at CalibStep: text, binary image and request byte.
void recordTouch(CalibrationState& state);

// Value names of the stored forms, in the order X1, X2, Y1, Y2.
using reg::kCalibPairNames;
using reg::kCalibTextNames;

// The byte of a stored calibration text at position index (X1, X2, Y1, Y2): the low 8 bits of its
// "%X" reading; a text with no hexadecimal number (empty, "H") gives the default byte 03h or FCh.
uint8_t calibrationByteOrDefault(const std::string& text, int index);

// Fills bytes 0..3 of the request from "Cfg_X1".."Cfg_Y2" on the registry's current key; a
// missing value, or one with no number, stands for its default byte (03h or FCh).
void LoadStoredCalibration(settings::TRegistry& reg, uint8_t* request);

}  // namespace kv::panel
