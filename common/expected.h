#pragma once
// The outcome of a step that callers expect to fail at times and go on from: the value made, or
// the reason it was not, as one line ("why"). A failure no caller can go on from is thrown
// (SystemError) instead.
#include <optional>
#include <string>
#include <utility>

namespace kv {

// The reason of a failed outcome; converts to any Expected.
struct Unexpected {
    std::string why;
};

template <class T>
class Expected {
public:
    // Implicit both: a function returns its value, or Unexpected{why}.
    Expected(T value) : value_(std::move(value)) {}
    Expected(Unexpected failure) : why_(std::move(failure.why)) {}

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    T* operator->() { return &*value_; }
    // The value, moved out; only when there is one.
    T take() { return std::move(*value_); }
    // Why there is no value; empty when there is one.
    const std::string& why() const { return why_; }

private:
    std::optional<T> value_;
    std::string why_;
};

// A step that makes nothing: done, or why not.
template <>
class Expected<void> {
public:
    Expected() = default;
    Expected(Unexpected failure) : failed_(true), why_(std::move(failure.why)) {}

    explicit operator bool() const { return !failed_; }
    const std::string& why() const { return why_; }

private:
    bool failed_ = false;
    std::string why_;
};

}  // namespace kv
