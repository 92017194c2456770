/*
 * Each press either completes a pair with the stored first press, clearing it, or replaces it.
 */
#include "panel/app/double_click.h"

#include <cstdlib>

#include "platform/win32/win32.h"

namespace kv::panel {

bool DoubleClickRecognizer::press(QPoint pos, uint64_t timeMs) {
    const uint64_t limit = kv::win32::GetDoubleClickTime();
    const int halfWidth = kv::win32::doubleClickWidth() / 2;
    const int halfHeight = kv::win32::doubleClickHeight() / 2;
    // Unsigned subtraction: an earlier timestamp wraps to a huge value and fails the limit.
    if (first_ && timeMs - first_->time <= limit && std::abs(pos.x() - first_->pos.x()) <= halfWidth &&
        std::abs(pos.y() - first_->pos.y()) <= halfHeight) {
        first_.reset();  // the next press starts a new pair
        return true;
    }
    first_ = Press{pos, timeMs};
    return false;
}

}  // namespace kv::panel
