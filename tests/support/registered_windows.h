#pragma once
// Waiting for a window another program (or thread) registers with the window-message stand-in.
#include <chrono>

#include "platform/winmsg/window_messages.h"

namespace kv::test {

// The window once it is registered; 0 when it is not within timeout.
win32::HWND waitForWindow(const char* className, const char* caption,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace kv::test
