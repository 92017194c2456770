/*
 * waitFor checks a condition, then sleeps 20 ms, until the condition holds or the deadline passes.
 * waitForFirstLine reopens the file on every poll.
 */
#include "tests/support/waiting.h"

#include <fstream>
#include <thread>

namespace kv::test {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The condition is always tried at least once, even with a zero timeout.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string waitForFirstLine(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
    std::string line;
    waitFor(
        [&] {
            std::ifstream in(file);
            return in && std::getline(in, line);
        },
        timeout);
    // std::getline empties line when it fails, so a timeout returns "".
    return line;
}

}  // namespace kv::test
