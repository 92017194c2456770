#pragma once
// Waiting for what another program or thread reports: a condition, a file's first line.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace kv::test {

// Polls condition every 20 ms until it holds or timeout passes.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The file's first line once it has one; "" when it has none within timeout.
std::string waitForFirstLine(const std::filesystem::path& file,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace kv::test
