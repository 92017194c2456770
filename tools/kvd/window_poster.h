#pragma once
// _SHELL_PostMessage for the driver: window messages posted without waiting. A window whose queue
// is full (an owner that stopped reading) loses the message; the first loss of each window is one
// log line, and the next message that gets through says how many were lost. A window with no
// owner any more (its program ended) is said to onWindowGone.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/host/json_log.h"

namespace kv::kvd {

class WindowPoster {
public:
    explicit WindowPoster(host::JsonLog& log) : log_(log) {}
    bool post(uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam);
    std::function<void(uint32_t hwnd, uint32_t msg)> onWindowGone;

private:
    host::JsonLog& log_;
    std::map<uint32_t, uint64_t> lost_;  // windows losing messages now, with how many
};

// The same for the sounds: a sound that finds the sound thread's queue full is dropped; the first
// drop is one log line, and the next sound that is queued says how many went.
class SoundLog {
public:
    explicit SoundLog(host::JsonLog& log) : log_(log) {}
    void ring();

private:
    host::JsonLog& log_;
    uint64_t droppedSaid_ = 0;  // the drops already in the log
    std::string backendSaid_;
    bool dropping_ = false;
};

}  // namespace kv::kvd
