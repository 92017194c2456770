// The device file's frame readers on any byte stream, fed in pieces of any size. What they cut
// out must encode back to the bytes they consumed; a malformed stream stays malformed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/devfile/frame.h"

using namespace kv::devfile;

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

std::vector<uint8_t> encode(const Request& r) {
    return encodeRequest(r);
}
std::vector<uint8_t> encode(const Reply& r) {
    return encodeReply(r);
}
size_t payload(const Request& r) {
    return std::max<size_t>(r.in.size(), r.outSize);
}
size_t payload(const Reply& r) {
    return r.out.size();
}

template <class Frame>
void check(std::span<const uint8_t> stream, std::span<const uint8_t> cuts) {
    FrameReader<Frame> reader;
    std::vector<uint8_t> consumed;
    size_t at = 0, cut = 0;
    bool wasMalformed = false;
    while (at < stream.size()) {
        size_t piece = cut < cuts.size() ? size_t(cuts[cut++]) + 1 : stream.size() - at;
        piece = std::min(piece, stream.size() - at);
        reader.feed(stream.subspan(at, piece));
        at += piece;
        while (auto frame = reader.next()) {
            if (payload(*frame) > kMaxPayload) fail("payload above the limit");
            auto bytes = encode(*frame);
            consumed.insert(consumed.end(), bytes.begin(), bytes.end());
        }
        if (wasMalformed && !reader.malformed()) fail("malformed stream recovered");
        wasMalformed = reader.malformed();
    }
    if (consumed.size() > stream.size() || !std::equal(consumed.begin(), consumed.end(), stream.begin()))
        fail("frames do not encode back to the stream");
    if (!reader.malformed() && reader.partial() != (consumed.size() < stream.size()))
        fail("bytes neither framed nor waiting");
}

}  // namespace

// Input: one byte n, then n bytes of piece sizes, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t n = std::min<size_t>(data[0], size - 1);
    std::span<const uint8_t> cuts(data + 1, n), stream(data + 1 + n, size - 1 - n);
    check<Request>(stream, cuts);
    check<Reply>(stream, cuts);
    return 0;
}
