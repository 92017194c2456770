#pragma once
// What every desktop pointer of kvd's is (a uinput device, a touchscreen, a Wayland compositor's
// virtual pointer, the X pointer): the moves and buttons the host translates deliveries into, and
// a place on kvd's event loop for the back ends that have something to watch there.
#include "platform/host/event_loop.h"
#include "platform/host/json_log.h"
#include "platform/host/pointer_translation.h"

namespace kv::kvd {

class PointerBackendOutput : public host::PointerOutput {
public:
    // Puts what the back end watches (a compositor's connection, a thread's reports) on the loop,
    // until leaveLoop(), which comes before the loop goes.
    virtual void joinLoop(host::EventLoop& loop, host::JsonLog& log) {
        (void)loop;
        (void)log;
    }
    virtual void leaveLoop() {}
};

}  // namespace kv::kvd
