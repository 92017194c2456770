#pragma once
// A controller of the Korvalen family as the serial line sees it: it understands command frames
// only at its own line speed, acknowledges them, answers the firmware query, keeps its registers,
// and (the 3708) answers the identity query.
#include <array>
#include <cstdint>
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
    const ModelInfo& model() const { return model_; }
    const std::map<uint8_t, uint8_t>& registers() const { return registers_; }

    // What the last receive() understood, one text per frame ("cmd 02 40 03", "identity").
    std::vector<std::string> takeNotes();

private:
    void onFrame(uint8_t opcode, uint8_t reg, uint8_t value, std::vector<uint8_t>& out);

    ModelInfo model_;
    std::array<uint8_t, 2> firmware_;
    bool silent_ = false;
    std::map<uint8_t, uint8_t> registers_;
    std::vector<std::string> notes_;

    enum class Parse { Idle, Got44, Frame, Identity } parse_ = Parse::Idle;
    std::array<uint8_t, 4> pending_{};
    size_t pendingCount_ = 0;
};

}  // namespace kv::touchsim
