/*
 * Keeps one process-wide DetectTiming, holding its defaults until setDetectTiming overwrites the
 * whole struct, and detectTiming reads it.
 */
#include "probe/detect_timing.h"

namespace kv::detect {

namespace {
DetectTiming& current() {
    static DetectTiming timing;
    return timing;
}
}  // namespace

// The returned reference stays valid and shows any later setDetectTiming call.
const DetectTiming& detectTiming() {
    return current();
}
void setDetectTiming(const DetectTiming& timing) {
    current() = timing;
}

}  // namespace kv::detect
