/*
 * Assembles command frames from UART bytes, one at a time. A byte sent at a divisor other than
 * lineDivisor_ discards any partial frame. A frame is kFrame0, kFrame1 and three command bytes.
 * Each complete frame is logged, stored in registers_ if it is a register write, and answered. A
 * scripted answer comes first; otherwise, unless silent, the model replies with FF and the
 * firmware bytes to a firmware query, or with the acknowledgement to anything else.
 */
#include "driver/tests/controller_model.h"

#include "common/protocol.h"

namespace kv::test {

void ControllerModel::receive(uint8_t byte, uint8_t divisor) {
    lineBytes_.emplace_back(byte, divisor);
    if (divisor != lineDivisor_) {
        partial_.clear();  // garbled at the wrong speed
        return;
    }
    // Frames start with 44 47; anything else before that is skipped.
    if (partial_.empty() && byte != kFrame0) return;
    // A wrong second byte restarts the frame. If that byte is kFrame0 it starts a new frame, so 44
    // 44 47 still syncs.
    if (partial_.size() == 1 && byte != kFrame1) {
        partial_.clear();
        if (byte == kFrame0) partial_.push_back(byte);
        return;
    }
    partial_.push_back(byte);
    if (partial_.size() < 5) return;
    const std::array<uint8_t, 3> command{partial_[2], partial_[3], partial_[4]};
    partial_.clear();
    frames_.push_back(command);
    if (command[0] == kOpWriteRegister) registers_[command[1]] = command[2];
    answer(command);
}

void ControllerModel::answer(const std::array<uint8_t, 3>& command) {
    // Scripted answers are used even while silent. An empty entry means that one frame gets no
    // answer.
    if (!scripted_.empty()) {
        const std::vector<uint8_t> bytes = std::move(scripted_.front());
        scripted_.pop_front();
        report(bytes);
        return;
    }
    if (silent_) return;
    if (command[0] == kOpFirmwareQuery)
        report({0xFF, firmware_[0], firmware_[1]});
    else
        report({kAcknowledge.begin(), kAcknowledge.end()});
}

void ControllerModel::report(const std::vector<uint8_t>& bytes) {
    if (!send_) return;
    for (uint8_t b : bytes) send_(b);
}

}  // namespace kv::test
