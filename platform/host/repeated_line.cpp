/*
 * The first write of a period starts its timer; the first `burst` lines are written at once, and
 * the period's end writes one line with the surplus count.
 */
#include "platform/host/repeated_line.h"

namespace kv::host {

void RepeatedLine::write(std::initializer_list<JsonLog::Field> fields) {
    if (!timer_) timer_ = loop_.after(period_, [this] { periodEnded(); });
    if (++seen_ <= burst_) log_.write(kind_, fields);
}

void RepeatedLine::periodEnded() {
    timer_ = 0;
    if (seen_ > burst_)
        log_.write(kind_, {{"repeated", int64_t(seen_ - burst_)}, {"seconds", int64_t(period_.count())}});
    seen_ = 0;
}

}  // namespace kv::host
