/*
 * Steps the report parser by one byte. parseReportByte takes the state by value, picks a helper by
 * streamPos, and returns the changed copy with the report that byte completed, so the caller must
 * store the returned state back. The status flags set by statusOrXHigh are read by repeatOrXLow on
 * the next byte, which is how an FD or FE status is confirmed by its repeat.
 */
#include "driver/report_parser.h"

#include "common/protocol.h"

namespace kv::driver {
namespace {

// The first byte of every packet, also used for a byte that breaks a status packet.
void lookForSync(ReportParserState& s, uint8_t byte) {
    // Clearing both flags drops any half-read status packet, yet the byte itself may still be a
    // sync byte and start a new packet at once.
    s.downStatusSeen = 0;
    s.upStatusSeen = 0;
    s.streamPos = byte == kSync ? kStatusOrXHigh : kAwaitSync;
}

Report statusOrXHigh(ReportParserState& s, uint8_t byte) {
    s.streamPos = kRepeatOrXLow;
    switch (byte) {
        case kTouchDown:
            s.downStatusSeen = 1;
            s.touchPhase = kTouchAwaitsFirstPoint;
            s.penDown = 1;
            return Report::kNone;
        case kRelease:
            s.upStatusSeen = 1;
            s.penDown = 0;
            return Report::kNone;
        case kReinitRequest:
            s.streamPos = kAwaitSync;
            return Report::kReinit;
        default:
            // A coordinate while the pen is up is not parsed: the flag makes repeatOrXLow drop the
            // next byte and go back to waiting for sync.
            if (s.penDown != 1) s.skipPacket = 1;
            s.xHigh = byte;
            return Report::kNone;
    }
}

Report repeatOrXLow(ReportParserState& s, uint8_t byte) {
    s.streamPos = kYHigh;
    if (s.skipPacket == 1) {
        s.skipPacket = 0;
        s.streamPos = kAwaitSync;
        return Report::kNone;
    }
    // The status byte must come twice: FF FD FD reports a touch-down, while FF FD 12 abandons the
    // packet and treats 12 as a possible sync byte.
    if (s.downStatusSeen == 1) {
        if (byte != kTouchDown) {
            lookForSync(s, byte);
            return Report::kNone;
        }
        s.streamPos = kAwaitSync;
        return Report::kTouchDown;
    }
    if (s.upStatusSeen == 1) {
        if (byte != kRelease) {
            lookForSync(s, byte);
            return Report::kNone;
        }
        s.downStatusSeen = 0;
        s.touchPhase = kTouchSettled;
        s.streamPos = kAwaitSync;
        return Report::kRelease;
    }
    s.xLow = byte;
    return Report::kNone;
}

// Example: xHigh 2, xLow 0x10 gives rawX 0x210 = 528. If yHigh is out of range, rawX has already
// changed but rawY keeps its old value and no point is reported.
Report yLow(ReportParserState& s, uint8_t byte) {
    s.streamPos = kAwaitSync;
    s.yLow = byte;
    if (s.xHigh > kCoordinateHighMax) return Report::kNone;
    s.rawX = uint32_t(s.xHigh) << 8 | s.xLow;
    if (s.yHigh > kCoordinateHighMax) return Report::kNone;
    s.rawY = uint32_t(s.yHigh) << 8 | s.yLow;
    return Report::kPoint;
}

}  // namespace

// The parameter is a copy, so nothing shared is touched until the caller writes ParseStep::state
// back.
ParseStep parseReportByte(ReportParserState s, uint8_t byte) {
    Report report = Report::kNone;
    switch (s.streamPos) {
        case kAwaitSync:
            lookForSync(s, byte);
            break;
        case kStatusOrXHigh:
            report = statusOrXHigh(s, byte);
            break;
        case kRepeatOrXLow:
            report = repeatOrXLow(s, byte);
            break;
        case kYHigh:
            s.streamPos = kYLow;
            s.yHigh = byte;
            break;
        default:  // kYLow
            report = yLow(s, byte);
            break;
    }
    return {s, report};
}

}  // namespace kv::driver
