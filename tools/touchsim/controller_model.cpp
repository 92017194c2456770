/*
 * Plays a controller as the serial line sees it. modelInfo picks the line speed and whether the
 * chip answers the identity query. receive feeds each byte through a small parser that keeps its
 * state across calls, so a frame may arrive split over several reads. Each complete frame goes to
 * onFrame, which records it, updates the registers and produces the answer. Notes pile up until
 * takeNotes hands them over.
 */
#include "tools/touchsim/controller_model.h"

#include <cstdio>

#include "common/chips.h"
#include "common/protocol.h"

namespace kv::touchsim {

std::optional<ModelInfo> modelInfo(const std::string& chip) {
    // A nonzero speed from chipBaud marks a plain family chip, which never answers the identity
    // query.
    if (uint32_t baud = chipBaud(chip)) return ModelInfo{chip, baud, false};
    // The 3708 talks at the family's usual speed and also knows the identity query.
    if (chip == kChip3708) return ModelInfo{chip, chipBaud(kChip3509), true};
    return std::nullopt;
}

ControllerModel::ControllerModel(ModelInfo model, std::array<uint8_t, 2> firmware)
    : model_(std::move(model)), firmware_(firmware) {}

std::vector<std::string> ControllerModel::takeNotes() {
    std::vector<std::string> n;
    n.swap(notes_);
    return n;
}

std::vector<uint8_t> ControllerModel::receive(const uint8_t* data, size_t size, uint32_t lineBaud) {
    std::vector<uint8_t> out;
    if (lineBaud != model_.baud) {
        // At a foreign speed the bytes arrive as noise: nothing is understood.
        parse_ = Parse::Idle;
        // An empty read at a foreign speed still resets the parser, but it adds no note.
        if (size) notes_.push_back("noise " + std::to_string(size) + " bytes at " + std::to_string(lineBaud));
        return out;
    }
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        switch (parse_) {
            case Parse::Idle:
                if (b == kFrame0) {
                    parse_ = Parse::Got44;
                } else if (b == kIdentityQuery[0]) {
                    parse_ = Parse::Identity;
                    pendingCount_ = 0;
                }
                break;
            case Parse::Got44:
                if (b == kFrame1) {
                    parse_ = Parse::Frame;
                    pendingCount_ = 0;
                } else if (b != kFrame0) {
                    parse_ = Parse::Idle;
                }
                break;
            case Parse::Frame:
                pending_[pendingCount_++] = b;
                if (pendingCount_ == 3) {
                    parse_ = Parse::Idle;
                    onFrame(pending_[0], pending_[1], pending_[2], out);
                }
                break;
            case Parse::Identity:
                pending_[pendingCount_++] = b;
                // The four bytes after the query's first byte complete it, whatever their values.
                if (pendingCount_ == 4) {
                    parse_ = Parse::Idle;
                    if (model_.answersIdentity && !silent_) {
                        notes_.push_back("identity");
                        out.insert(out.end(), kIdentityAnswer3708.begin(), kIdentityAnswer3708.end());
                    }
                }
                break;
        }
    }
    return out;
}

void ControllerModel::onFrame(uint8_t opcode, uint8_t reg, uint8_t value, std::vector<uint8_t>& out) {
    char text[32];
    // "cmd XX XX XX" is 12 characters, well within the 32-byte buffer.
    std::snprintf(text, sizeof text, "cmd %02X %02X %02X", opcode, reg, value);
    notes_.push_back(text);
    frames_.push_back({opcode, reg, value});
    // Registers change before any answer is chosen, so writes take effect even while silent or
    // scripted.
    if (opcode == kOpWriteRegister) registers_[reg] = value;
    if (!scripted_.empty()) {
        // A scripted answer goes before silence and the firmware query, one entry used per frame.
        const std::vector<uint8_t> answer = std::move(scripted_.front());
        scripted_.pop_front();
        out.insert(out.end(), answer.begin(), answer.end());
        return;
    }
    if (silent_) return;
    if (opcode == kOpFirmwareQuery) {
        // The firmware answer is the sync byte followed by the two firmware bytes.
        out.insert(out.end(), {kSync, firmware_[0], firmware_[1]});
        return;
    }
    out.insert(out.end(), kAcknowledge.begin(), kAcknowledge.end());
}

}  // namespace kv::touchsim
