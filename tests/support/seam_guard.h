#pragma once
// Guards for what a test replaces process-wide (a clock, a sink, a responder, an environment
// variable): set for the guard's lifetime, put back when it ends, also when the test fails.
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace kv::test {

// Runs restore when it goes out of scope. Made from a seam's setter and the test's value, it
// installs the value and sets the seam back to its default (the setter called with {}) after:
//     SeamGuard clock(win32::setTickCountSource, [this] { return now; });
class SeamGuard {
public:
    explicit SeamGuard(std::function<void()> restore) : restore_(std::move(restore)) {}
    template <typename Setter, typename Value>
    SeamGuard(Setter set, Value&& value) : restore_([set] { set({}); }) {
        set(std::forward<Value>(value));
    }
    ~SeamGuard() {
        if (restore_) restore_();
    }
    SeamGuard(const SeamGuard&) = delete;
    SeamGuard& operator=(const SeamGuard&) = delete;

private:
    std::function<void()> restore_;
};

// Sets (or, with nullptr, clears) an environment variable and puts the old state back after.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kv::test
