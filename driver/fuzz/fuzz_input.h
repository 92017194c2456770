#pragma once
// A fuzzer's input read as a stream of choices: a byte at a time, or runs of bytes. Past the end
// it reads zeros and empty runs, so that every input is a complete script.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::test {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    size_t position() const { return std::min(at_, size_); }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Up to n of the next bytes, without copying them.
    std::span<const uint8_t> bytes(size_t n) {
        n = std::min(n, size_ - position());
        const std::span<const uint8_t> out(data_ + at_, n);
        at_ += n;
        return out;
    }
    // What was read between two positions.
    std::span<const uint8_t> between(size_t from, size_t to) const { return {data_ + from, to - from}; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace kv::test
