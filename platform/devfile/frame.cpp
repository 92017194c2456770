/*
 * Encodes and decodes the device file's frames. A request is a four-byte magic (host or plain),
 * then code, input size and output size as little-endian 32-bit words, then the input bytes. A
 * reply is its magic, then status and output size, then the output bytes. FrameReader appends
 * received bytes, and next() parses one frame from the front of its buffer, erasing only the bytes
 * that frame used. After a malformed frame, the reader clears its buffer and ignores all later
 * input.
 */
#include "platform/devfile/frame.h"

#include <algorithm>

#include "common/records.h"

namespace kv::devfile {

namespace {

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    writeLe32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Only the bytes already received are compared, so a partial but matching magic counts as a match
// and parsing waits for more.
bool hasMagic(const std::vector<uint8_t>& buf, const std::array<uint8_t, 4>& magic) {
    size_t n = std::min(buf.size(), magic.size());
    return std::equal(buf.begin(), buf.begin() + long(n), magic.begin());
}

// Parses one frame from the front of buf. Returns the frame, or nullopt with malformed set when
// the bytes cannot be one, or nullopt alone when more bytes are needed.
std::optional<Request> parse(std::vector<uint8_t>& buf, bool& malformed, Request*) {
    const bool host = hasMagic(buf, kHostRequestMagic);
    // Bytes that start neither magic can never become a frame, so they are marked malformed at
    // once.
    if (!host && !hasMagic(buf, kRequestMagic)) return malformed = true, std::nullopt;
    if (buf.size() < kRequestHeaderSize) return std::nullopt;
    uint32_t inSize = readLe32(&buf[8]), outSize = readLe32(&buf[12]);
    // Sizes are checked before the payload arrives, so an oversized declaration is refused rather
    // than buffered.
    if (inSize > kMaxPayload || outSize > kMaxPayload) return malformed = true, std::nullopt;
    if (buf.size() < kRequestHeaderSize + inSize) return std::nullopt;
    Request r{readLe32(&buf[4]),
              {buf.begin() + kRequestHeaderSize, buf.begin() + long(kRequestHeaderSize + inSize)},
              outSize,
              host};
    // Only this frame's bytes are removed; anything after them is the start of the next frame.
    buf.erase(buf.begin(), buf.begin() + long(kRequestHeaderSize + inSize));
    return r;
}

// The unused Frame pointer parameter only selects this overload for FrameReader<Reply>.
std::optional<Reply> parse(std::vector<uint8_t>& buf, bool& malformed, Reply*) {
    if (!hasMagic(buf, kReplyMagic)) return malformed = true, std::nullopt;
    if (buf.size() < kReplyHeaderSize) return std::nullopt;
    uint32_t outSize = readLe32(&buf[8]);
    if (outSize > kMaxPayload) return malformed = true, std::nullopt;
    if (buf.size() < kReplyHeaderSize + outSize) return std::nullopt;
    Reply r{readLe32(&buf[4]),
            {buf.begin() + kReplyHeaderSize, buf.begin() + long(kReplyHeaderSize + outSize)}};
    buf.erase(buf.begin(), buf.begin() + long(kReplyHeaderSize + outSize));
    return r;
}

}  // namespace

std::vector<uint8_t> encodeRequest(const Request& r) {
    const auto& magic = r.host ? kHostRequestMagic : kRequestMagic;
    std::vector<uint8_t> out(magic.begin(), magic.end());
    putLe32(out, r.code);
    putLe32(out, uint32_t(r.in.size()));
    putLe32(out, r.outSize);
    out.insert(out.end(), r.in.begin(), r.in.end());
    return out;
}

std::vector<uint8_t> encodeReply(const Reply& r) {
    std::vector<uint8_t> out(kReplyMagic.begin(), kReplyMagic.end());
    putLe32(out, r.status);
    putLe32(out, uint32_t(r.out.size()));
    out.insert(out.end(), r.out.begin(), r.out.end());
    return out;
}

template <class Frame>
void FrameReader<Frame>::feed(std::span<const uint8_t> bytes) {
    if (malformed_) return;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

template <class Frame>
std::optional<Frame> FrameReader<Frame>::next() {
    if (malformed_ || buffer_.empty()) return std::nullopt;
    // A null pointer cast to Frame* picks the parse overload matching the reader's frame type.
    auto frame = parse(buffer_, malformed_, static_cast<Frame*>(nullptr));
    if (malformed_) buffer_.clear();
    return frame;
}

// The template's members are defined in this file, so both reader types are instantiated here for
// other files to link against.
template class FrameReader<Request>;
template class FrameReader<Reply>;

}  // namespace kv::devfile
