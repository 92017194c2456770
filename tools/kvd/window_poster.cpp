/*
 * Posts window messages without waiting and keeps the log short while a window's queue or the
 * sound queue is failing. WindowPoster counts, per window in lost_, the messages refused for a
 * full queue: the first refusal logs a line and later ones only count. SoundLog does the same for
 * bell sounds with one dropping_ flag, and also logs the sound backend whenever it changes.
 */
#include "tools/kvd/window_poster.h"

#include <string>

#include "platform/sound/event_sound.h"
#include "platform/winmsg/window_messages.h"

namespace kv::kvd {

bool WindowPoster::post(uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam) {
    const auto result = win32::postMessage(hwnd, msg, wParam, win32::LPARAM(lParam));
    auto it = lost_.find(hwnd);
    // A full queue is the only case that counts a loss: three refused posts to window 7 log once
    // and leave lost_[7] at 3.
    if (result == win32::PostResult::QueueFull) {
        if (it == lost_.end()) {
            lost_[hwnd] = 1;
            log_.write("message", {{"event", std::string("lost")},
                                   {"hwnd", hwnd},
                                   {"msg", msg},
                                   {"reason", std::string("the window's queue is full")}});
        } else {
            ++it->second;
        }
        return false;
    }
    if (result == win32::PostResult::NoWindow && onWindowGone) onWindowGone(hwnd, msg);
    // Any result other than a full queue ends the window's run of losses; only a post that got
    // through logs the count, while a gone window drops it silently.
    if (it != lost_.end()) {
        if (result == win32::PostResult::Posted)
            log_.write("message",
                       {{"event", std::string("resumed")}, {"hwnd", hwnd}, {"lost", int64_t(it->second)}});
        lost_.erase(it);
    }
    return result == win32::PostResult::Posted;
}

void SoundLog::ring() {
    const bool queued = sound::play(sound::EventSound::Bell);
    const sound::PlayStatus status = sound::status();
    // The way the sounds go, as the sound thread chose it by the last sound (said at the next one).
    if (!status.backend.empty() && status.backend != backendSaid_) {
        backendSaid_ = status.backend;
        log_.write("sound", {{"event", std::string("backend")}, {"backend", status.backend}});
    }
    if (!queued && !dropping_) {
        dropping_ = true;
        log_.write("sound",
                   {{"event", std::string("dropped")},
                    {"reason", std::string("the sound queue is full (the sound server does not answer)")}});
    } else if (queued && dropping_) {
        dropping_ = false;
        log_.write("sound",
                   {{"event", std::string("resumed")}, {"dropped", int64_t(status.dropped - droppedSaid_)}});
        droppedSaid_ = status.dropped;
    }
}

}  // namespace kv::kvd
