#pragma once
// Waiting in a Qt test for what the program's own windows, timers and threads do: the event loop
// runs while the condition is polled, so that queued signals and timers get their turn.
#include <chrono>
#include <functional>

namespace kv::test {

// True once condition holds; false when timeout passes first.
bool waitWithEvents(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace kv::test
