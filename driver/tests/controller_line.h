#pragma once
// The controller behind the emulated UART: touchsim's controller model, fed one byte at a time
// at the speed the UART's divisor gives, its answers sent back to the UART. Keeps every byte
// that reached the line with its divisor, so that tests can see what went out at which speed.
#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "tools/touchsim/controller_model.h"

namespace kv::test {

class ControllerLine {
public:
    // lineDivisor: the UART divisor of the controller's own speed (6 = 19200, 12 = 9600, 96 = 1200).
    explicit ControllerLine(uint8_t lineDivisor = 6);

    // Where the controller's answers go (the UART's receive side).
    void connect(std::function<void(uint8_t)> sendToHost) { send_ = std::move(sendToHost); }

    // One byte from the UART, sent at the given divisor. Bytes at another speed are noise.
    void receive(uint8_t byte, uint8_t divisor);
    // Sends bytes as if the controller reported them (for example a touch).
    void report(const std::vector<uint8_t>& bytes);

    void setLineDivisor(uint8_t divisor);
    void setSilent(bool silent) { model_.setSilent(silent); }
    void setFirmware(uint8_t high, uint8_t low) { model_.setFirmware({high, low}); }
    void answerNextWith(std::vector<uint8_t> bytes) { model_.answerNextWith(std::move(bytes)); }

    const std::vector<touchsim::ControllerModel::Frame>& frames() const { return model_.frames(); }
    void clearFrames() { model_.clearFrames(); }
    uint8_t calibrationRegister(uint8_t reg) const;
    const std::vector<std::pair<uint8_t, uint8_t>>& lineBytes() const { return lineBytes_; }

private:
    touchsim::ControllerModel model_;
    std::vector<std::pair<uint8_t, uint8_t>> lineBytes_;
    std::function<void(uint8_t)> send_;
};

}  // namespace kv::test
