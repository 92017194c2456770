#include "calib/calibration_state.h"

#include "common/value_names.h"
#include "panel/settings/encodings.h"

namespace kv::panel {

const std::array<const char*, 4> kCalibTextNames = {reg::kCfgX1, reg::kCfgX2, reg::kCfgY1, reg::kCfgY2};
const std::array<const char*, 4> kCalibPairNames = {reg::kX1, reg::kX2, reg::kY1, reg::kY2};

namespace {
const std::array<const char*, 4> kDefaultTexts = {"03H", "FCH", "03H", "FCH"};
}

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

void LoadStoredCalibration(settings::TRegistry& registry, uint8_t* request) {
    for (int i = 0; i < 4; ++i) {
        const std::string text =
            registry.ValueExists(kCalibTextNames[i]) ? registry.ReadString(kCalibTextNames[i]) : kDefaultTexts[i];
        request[i] = settings::calibrationByte(text);
    }
}

}  // namespace kv::panel
