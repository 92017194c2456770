#pragma once
// The byte frames of the device-file socket (run/KV.VXD). One connection is one open handle.
//
//   open reply (server -> client, once, right after connect):   the reply frame below
//   request    (client -> server): "KVRQ" code:u32 inSize:u32 outSize:u32 in[inSize]
//   host request (client -> server): "KVHQ" operation:u32 inSize:u32 outSize:u32 in[inSize], for
//              the driver host itself (a restart of the emulated PC), never for the driver
//   reply      (server -> client): "KVRP" status:u32 outSize:u32 out[outSize]
//
// Integers are little-endian. inSize and outSize are at most kMaxPayload; a reply carries exactly
// the outSize that was asked for. Anything else is malformed and ends the connection.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv::devfile {

inline constexpr uint32_t kMaxPayload = 4096;
inline constexpr std::array<uint8_t, 4> kRequestMagic{'K', 'V', 'R', 'Q'};
inline constexpr std::array<uint8_t, 4> kHostRequestMagic{'K', 'V', 'H', 'Q'};
inline constexpr std::array<uint8_t, 4> kReplyMagic{'K', 'V', 'R', 'P'};
// The host's operations.
inline constexpr uint32_t kHostRestart = 1;  // unload the driver and load it again (ExitWindowsEx)
inline constexpr size_t kRequestHeaderSize = 16;
inline constexpr size_t kReplyHeaderSize = 12;

struct Request {
    uint32_t code = 0;
    std::vector<uint8_t> in;
    uint32_t outSize = 0;
    bool host = false;  // a host request: code is the host's operation
    bool operator==(const Request&) const = default;
};

struct Reply {
    uint32_t status = 0;
    std::vector<uint8_t> out;
    bool operator==(const Reply&) const = default;
};

std::vector<uint8_t> encodeRequest(const Request& r);
std::vector<uint8_t> encodeReply(const Reply& r);

// Collects bytes of a stream and cuts them into frames of one kind. Give it what arrived; take
// frames while next() has one. Once it reports malformed it stays so.
template <class Frame>
class FrameReader {
public:
    void feed(std::span<const uint8_t> bytes);
    std::optional<Frame> next();
    bool malformed() const { return malformed_; }
    // True when part of a frame is waiting for more bytes.
    bool partial() const { return !buffer_.empty(); }

private:
    std::vector<uint8_t> buffer_;
    bool malformed_ = false;
};

using RequestReader = FrameReader<Request>;
using ReplyReader = FrameReader<Reply>;

}  // namespace kv::devfile
