/*
 * Holds the draw test's state for the whole program and builds its fixed log and counter texts.
 */
#include "panel/drawtest/draw_state.h"

#include "common/records.h"

namespace kv::panel {

DrawTestState& drawTestState() {
    // A function-local static is created on first use and shared by every later caller, so
    // reopening the window keeps LogLine.
    static DrawTestState state;
    return state;
}

// With LineHeight 16 and outerHeight 100, LogLine 5 returns 80 and moves to 6. Then (6+1)*16 is
// 112, which exceeds 100, so LogLine goes back to 0. The next call writes at y 0.
int takeLogLineY(DrawTestState& state, int outerHeight) {
    const int y = state.LogLine * state.LineHeight;
    ++state.LogLine;
    if ((state.LogLine + 1) * state.LineHeight > outerHeight) state.LogLine = 0;
    return y;
}

const char* buttonDownText(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return "Left down            ";
        case Qt::RightButton:
            return "Right down           ";
        case Qt::MiddleButton:
            return "Middle down          ";
        default:
            return nullptr;
    }
}

const char* buttonUpText(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return "Left up            ";
        case Qt::RightButton:
            return "Right up           ";
        case Qt::MiddleButton:
            return "Middle up          ";
        default:
            return nullptr;
    }
}

QString penLocationText(int x, int y) {
    // The 18 blanks clear what a longer coordinate text left on the same spot.
    return QStringLiteral("(%1,%2)").arg(x).arg(y) + QString(18, QLatin1Char(' '));
}

std::array<CounterLine, 4> counterLines(const uint8_t* s) {
    // Counter i is the little-endian 32-bit value at byte 4*i, cast to int32_t, so 0xFFFFFFFF
    // prints as -1. The lines sit at y 100 to 160 in steps of 20.
    auto value = [s](int i) { return QString::number(int32_t(readLe32(s + 4 * i))); };
    return {{{QStringLiteral("Over Run : ") + value(0), 100},
             {QStringLiteral("Frame Error : ") + value(1), 120},
             {QStringLiteral("PenDown : ") + value(2), 140},
             {QStringLiteral("PenUp : ") + value(3), 160}}};
}

}  // namespace kv::panel
