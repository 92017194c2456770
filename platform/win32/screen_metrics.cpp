/*
 * Answers the screen width and height. A set override comes first, then the registered size
 * source, then 640 by 480. The override and the source share one mutex; the source is copied out
 * and called unlocked. Any other metric index gives 0.
 */
#include <mutex>

#include "platform/win32/win32.h"

namespace kv::win32 {
namespace {

std::mutex mutex;
int overrideWidth = 0, overrideHeight = 0;
std::function<void(int&, int&)> sizeSource;

}  // namespace

int GetSystemMetrics(int index) {
    if (index != SM_CXSCREEN && index != SM_CYSCREEN) return 0;
    int w = 0, h = 0;
    std::function<void(int&, int&)> source;
    {
        std::lock_guard lock(mutex);
        w = overrideWidth;
        h = overrideHeight;
        source = sizeSource;
    }
    if ((w <= 0 || h <= 0) && source) source(w, h);
    // No screen known: VGA, so that sizes derived from it never divide by zero.
    if (w <= 0 || h <= 0) w = 640, h = 480;
    return index == SM_CXSCREEN ? w : h;
}

void setScreenSizeOverride(int width, int height) {
    std::lock_guard lock(mutex);
    overrideWidth = width;
    overrideHeight = height;
}

void setScreenSizeSource(std::function<void(int& width, int& height)> source) {
    std::lock_guard lock(mutex);
    sizeSource = std::move(source);
}

}  // namespace kv::win32
