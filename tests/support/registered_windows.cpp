/*
 * Polls the window-message layer's FindWindowA until a window with this class and caption exists,
 * returning it or 0.
 */
#include "tests/support/registered_windows.h"

#include "tests/support/waiting.h"

namespace kv::test {

win32::HWND waitForWindow(const char* className, const char* caption, std::chrono::milliseconds timeout) {
    win32::HWND found = 0;
    waitFor([&] { return (found = win32::FindWindowA(className, caption)) != 0; }, timeout);
    return found;
}

}  // namespace kv::test
