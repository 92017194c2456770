#include "panel/calib/calibration_state.h"

#include "common/records.h"
#include "common/setting_encodings.h"
#include "common/value_names.h"
#include "panel/settings/schema_values.h"

namespace kv::panel {

CalibrationState& calibrationState() {
    static CalibrationState state;
    return state;
}

int32_t touchValue(const CalibTarget& target, uint8_t rawX, uint8_t rawY) {
    return int32_t(target.usesRawX ? rawX : rawY) + target.delta;
}

void recordTouch(CalibrationState& state) {
    const CalibTarget& target = kCalibTargets[state.CalibStep];
    // Only the low-order bytes of the raw point count.
    const int32_t v = touchValue(target, state.RawReply[1], state.RawReply[3]);
    const uint8_t byte = uint8_t(uint32_t(v) & 0xFF);
    state.Texts[target.index] = settings::calibrationText(v);
    state.Images[target.index] = {0x00, byte};
    state.CalBytes[target.index] = byte;
}

uint8_t calibrationByteOrDefault(const std::string& text, int index) {
    // A text without a number would read as 0, a zero-width range that leaves the touch screen
    // unusable: it counts as missing.
    if (!settings::startsWithHexNumber(text)) return encodeCalibration(kDefaultCalibration)[size_t(index)];
    return settings::calibrationByte(text);
}

void LoadStoredCalibration(settings::TRegistry& registry, uint8_t* request) {
    // A missing value reads as the empty text.
    for (int i = 0; i < 4; ++i)
        request[i] = calibrationByteOrDefault(settings::kCalibTexts[size_t(i)].get(registry), i);
}

}  // namespace kv::panel
