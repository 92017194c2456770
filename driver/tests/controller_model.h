#pragma once
// A touch controller of the Korvalen family as seen from its serial line: it understands
// command frames only at its own line speed, acknowledges them with FF 70 00, answers the
// firmware query, keeps its calibration registers, and can be told to stay silent or to answer
// the next frames with bytes of the test's choosing.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace kv::test {

class ControllerModel {
public:
    // lineDivisor: the UART divisor of the controller's own speed (6 = 19200, 12 = 9600, 96 = 1200).
    explicit ControllerModel(uint8_t lineDivisor = 6) : lineDivisor_(lineDivisor) {}

    // Where the controller's answers go (the UART's receive side).
    void connect(std::function<void(uint8_t)> sendToHost) { send_ = std::move(sendToHost); }

    // One byte from the UART, sent at the given divisor. Bytes at another speed are noise.
    void receive(uint8_t byte, uint8_t divisor);

    void setLineDivisor(uint8_t divisor) { lineDivisor_ = divisor; }
    void setSilent(bool silent) { silent_ = silent; }
    void setFirmware(uint8_t high, uint8_t low) { firmware_ = {high, low}; }
    // The next frames are answered with these bytes instead of the usual answer, one entry per
    // frame, in order.
    void answerNextWith(std::vector<uint8_t> bytes) { scripted_.push_back(std::move(bytes)); }
    // Sends bytes as if the controller reported them (for example a touch).
    void report(const std::vector<uint8_t>& bytes);

    // Every complete frame understood so far, as {opcode, register, value}.
    const std::vector<std::array<uint8_t, 3>>& frames() const { return frames_; }
    // Every byte that reached the line, with the divisor it was sent at.
    const std::vector<std::pair<uint8_t, uint8_t>>& lineBytes() const { return lineBytes_; }
    void clearFrames() { frames_.clear(); }
    uint8_t calibrationRegister(uint8_t reg) const { return registers_[reg]; }

private:
    void answer(const std::array<uint8_t, 3>& command);

    uint8_t lineDivisor_;
    bool silent_ = false;
    std::array<uint8_t, 2> firmware_{0x01, 0x23};
    std::deque<std::vector<uint8_t>> scripted_;
    std::vector<uint8_t> partial_;
    std::vector<std::array<uint8_t, 3>> frames_;
    std::vector<std::pair<uint8_t, uint8_t>> lineBytes_;
    std::array<uint8_t, 256> registers_{};
    std::function<void(uint8_t)> send_;
};

}  // namespace kv::test
