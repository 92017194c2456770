#pragma once
// What the draw test keeps for the whole program, and the texts it writes.
#include <QString>
#include <Qt>
#include <array>
#include <cstdint>

namespace kv::panel {

// Not reset when the window opens again: the log continues where it stopped.
struct DrawTestState {
    int32_t LineHeight = 0;
    int32_t LogLine = 0;
    bool PenIsDown = false;
};

DrawTestState& drawTestState();

// The y of the event-log line to write now; LogLine moves on and starts again at the top when
// the line after the next would reach past the window's outer height.
int takeLogLineY(DrawTestState& state, int outerHeight);

// Event-log texts; the trailing blanks erase the rest of a longer text drawn on the same line.
// Null for a button the log does not know.
const char* buttonDownText(Qt::MouseButton button);
const char* buttonUpText(Qt::MouseButton button);
inline constexpr const char* kDoubleClickText = "Double Click      ";
QString penLocationText(int x, int y);

// The four counter lines from the 16 bytes of the statistics reply, counters printed signed.
struct CounterLine {
    QString text;
    int y;
};
inline constexpr int kCounterX = 10;
std::array<CounterLine, 4> counterLines(const uint8_t* statistics);

}  // namespace kv::panel
