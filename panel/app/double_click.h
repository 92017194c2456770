#pragma once
// Recognises a double click the way the system does: a second press within the system's
// double-click time and inside the double-click rectangle centred on the first press.
#include <QPoint>
#include <cstdint>
#include <optional>

namespace kv::panel {

class DoubleClickRecognizer {
public:
    // A mouse press at a global position and event time (ms); true when it completes a double
    // click. The limits are read from the system at each press, so changes apply at once.
    bool press(QPoint globalPos, uint64_t timeMs);

private:
    struct Press {
        QPoint pos;
        uint64_t time;
    };
    std::optional<Press> first_;
};

}  // namespace kv::panel
