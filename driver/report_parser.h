#pragma once
// The report parser: reads the controller's report stream one byte at a time, as a pure step
// from (parser state, byte) to (new state, report). It knows no platform and no settings; the
// decoder delivers what it reports.
#include <cstdint>

namespace kv::driver {

// Where the parser is in the current packet. Transitions, by the byte b that arrives:
//
//   kAwaitSync           b = FF: kStatusOrXHigh; anything else: stay
//   kStatusOrXHigh       b = FD: kRepeatOrXLow, down status seen, pen down, touch awaits its point
//                        b = FE: kRepeatOrXLow, up status seen, pen up
//                        b = FC: kAwaitSync, report re-init
//                        other:  kRepeatOrXLow, b is X high; the packet is skipped unless pen down
//   kRepeatOrXLow        skipped packet: kAwaitSync, b dropped
//                        after FD: b = FD: kAwaitSync, report touch-down; other: as kAwaitSync
//                        after FE: b = FE: kAwaitSync, report release;    other: as kAwaitSync
//                        otherwise: kYHigh, b is X low
//   kYHigh               kYLow, b is Y high
//   kYLow                kAwaitSync, b is Y low; the point is taken (report point) when both
//                        high bytes are 0..3; with only X high in range just the raw X is taken
//
// "As kAwaitSync" clears both status flags and looks at b as a possible sync byte.
enum StreamPos : uint8_t { kAwaitSync, kStatusOrXHigh, kRepeatOrXLow, kYHigh, kYLow };

// How far a touch's delivery has come. Transitions:
//
//   any                     FD status byte (parser):                  kTouchAwaitsFirstPoint
//   kTouchAwaitsFirstPoint  first direct post, without a button:      kTouchFirstPointMoved
//                           point event, which then presses a button: kTouchSettled
//   kTouchFirstPointMoved   next direct post, with the button:        kTouchSettled
//   any                     release packet (parser):                  kTouchSettled
//
// In kTouchSettled every point carries the button. Both enums are one byte each, as every field
// of the state record is (one store per write).
enum TouchPhase : uint8_t { kTouchSettled, kTouchAwaitsFirstPoint, kTouchFirstPointMoved };

// What a byte completed.
enum class Report : uint8_t { kNone, kTouchDown, kPoint, kRelease, kReinit };

// The parser's fields of the driver's state record. touchPhase is shared with delivery, which
// moves it on as points go out; rawX/rawY are the last point taken (each 0..1023).
struct ReportParserState {
    StreamPos streamPos;
    uint8_t downStatusSeen, upStatusSeen, penDown, skipPacket;
    uint8_t xHigh, xLow, yHigh, yLow;
    TouchPhase touchPhase;
    uint32_t rawX, rawY;
};

struct ParseStep {
    ReportParserState state;
    Report report;
};

ParseStep parseReportByte(ReportParserState state, uint8_t byte);

}  // namespace kv::driver
