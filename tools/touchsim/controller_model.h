#pragma once
// A controller of the Korvalen family as the serial line sees it: it understands command frames
// only at its own line speed, acknowledges them, answers the firmware query, keeps its registers,
// and (the 3708) answers the identity query. touchsim plays it on a pty; the driver's tests put it
// behind their emulated UART and script its answers.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::touchsim {

struct ModelInfo {
    std::string chip;  // "3509", ...
    uint32_t baud;     // the only line speed at which it talks
    bool answersIdentity;
};

// Null when the chip is not one of the family's.
std::optional<ModelInfo> modelInfo(const std::string& chip);

class ControllerModel {
public:
    ControllerModel(ModelInfo model, std::array<uint8_t, 2> firmware);

    // Takes bytes received at lineBaud; returns what the controller answers. Bytes that arrive
    // at another speed are noise to it and reset its frame parser.
    std::vector<uint8_t> receive(const uint8_t* data, size_t size, uint32_t lineBaud);

    // True when the controller and the line agree on the speed, so that its reports arrive.
    bool canSend(uint32_t lineBaud) const { return lineBaud == model_.baud; }

    void setSilent(bool silent) { silent_ = silent; }
    void setFirmware(std::array<uint8_t, 2> firmware) { firmware_ = firmware; }
    // The controller now talks at another speed (as after its own speed switch).
    void setBaud(uint32_t baud) { model_.baud = baud; }
    // The next frames are answered with these bytes instead of the usual answer, one entry per
    // frame, in order (also while silent).
    void answerNextWith(std::vector<uint8_t> bytes) { scripted_.push_back(std::move(bytes)); }

    const ModelInfo& model() const { return model_; }
    const std::map<uint8_t, uint8_t>& registers() const { return registers_; }
    // Every complete command frame understood so far, as {opcode, register, value}.
    using Frame = std::array<uint8_t, 3>;
    const std::vector<Frame>& frames() const { return frames_; }
    void clearFrames() { frames_.clear(); }

    // What the last receive() understood, one text per frame ("cmd 02 40 03", "identity").
    std::vector<std::string> takeNotes();

private:
    void onFrame(uint8_t opcode, uint8_t reg, uint8_t value, std::vector<uint8_t>& out);

    ModelInfo model_;
    std::array<uint8_t, 2> firmware_;
    bool silent_ = false;
    std::deque<std::vector<uint8_t>> scripted_;
    std::vector<Frame> frames_;
    std::map<uint8_t, uint8_t> registers_;
    std::vector<std::string> notes_;

    enum class Parse { Idle, Got44, Frame, Identity } parse_ = Parse::Idle;
    std::array<uint8_t, 4> pending_{};
    size_t pendingCount_ = 0;
};

}  // namespace kv::touchsim
