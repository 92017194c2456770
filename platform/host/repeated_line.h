#pragma once
// A log line that programs outside kvd can make it write as often as they like (a stranger's
// connection to the device file, refused): the first `burst` of each period are written as they
// come; the rest are counted and written as one line when the period ends,
//   {"kind":"refused","repeated":995,"seconds":10}
// so that a flood costs a few lines, and the count still says how big it was.
#include <chrono>
#include <cstdint>
#include <initializer_list>

#include "platform/host/event_loop.h"
#include "platform/host/json_log.h"

namespace kv::host {

class RepeatedLine {
public:
    RepeatedLine(EventLoop& loop, JsonLog& log, const char* kind, unsigned burst, std::chrono::seconds period)
        : loop_(loop), log_(log), kind_(kind), burst_(burst), period_(period) {}
    ~RepeatedLine() {
        if (timer_) loop_.cancel(timer_);
    }
    RepeatedLine(const RepeatedLine&) = delete;
    RepeatedLine& operator=(const RepeatedLine&) = delete;

    void write(std::initializer_list<JsonLog::Field> fields);

private:
    void periodEnded();

    EventLoop& loop_;
    JsonLog& log_;
    const char* kind_;
    unsigned burst_;
    std::chrono::seconds period_;
    EventLoop::TimerId timer_ = 0;  // the period running, or 0
    uint64_t seen_ = 0;             // lines asked for in this period
};

}  // namespace kv::host
