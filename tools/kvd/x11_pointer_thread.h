#pragma once
// The X pointer on a thread of its own, so that kvd's loop never waits for the X server: the
// loop hands each delivery to a small queue, and the thread writes it through XTEST, follows the
// screen's RandR changes, and connects again (every second) to a display that went away. A
// server that stops answering holds up only that thread; the deliveries that find the queue full
// are dropped and counted, and the button the pointer should hold is put right with the next one
// that gets through. What the thread has to say comes back to the loop through reportFd().
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/expected.h"
#include "platform/host/pointer_translation.h"
#include "tools/kvd/pointer_backend_output.h"
#include "tools/kvd/x11_pointer.h"

namespace kv::kvd {

class X11PointerThread : public PointerBackendOutput {
public:
    // How many deliveries wait for the X server at most.
    static constexpr size_t kCapacity = 64;

    struct Report {
        enum Kind {
            Connected,  // the display is open (area: where the touches go)
            Area,       // the area changed
            Lost,       // the connection broke
            Waiting,    // the display cannot be had now (reason; said again only when it changes)
            Dropped,    // the first delivery that found the queue full
            Resumed,    // a delivery got through again after count were dropped
        } kind;
        ScreenArea area;
        std::string reason;
        uint64_t count = 0;
    };

    // Starts the thread and waits, at most a second, for its first connection. Why not,
    // when the display cannot be used at all (no XTEST, no such output), or cannot be opened and
    // waitForDisplay is false. Otherwise the pointer, connected() saying whether it is open yet.
    static Expected<std::unique_ptr<X11PointerThread>> start(const std::string& outputName,
                                                             bool waitForDisplay);
    // Stops the thread; one that is held up by the X server is left to the end of the process.
    ~X11PointerThread() override;
    X11PointerThread(const X11PointerThread&) = delete;
    X11PointerThread& operator=(const X11PointerThread&) = delete;

    // $DISPLAY (":99").
    const std::string& displayName() const { return displayName_; }
    const std::string& outputName() const { return outputName_; }
    // Whether the first connection was made in time, and its area.
    bool connected() const { return connected_; }
    const ScreenArea& area() const { return area_; }
    // The first waiting reason when not connected() (the display did not answer in time, or why
    // it cannot be opened).
    const std::string& waitingReason() const { return waitingReason_; }

    // Readable while the thread has reports; each call of takeReports() takes them all, and the
    // drops of the loop's side are given to onReport at once.
    int reportFd() const;
    std::vector<Report> takeReports();
    void setReporter(std::function<void(const Report&)> onReport) { onReport_ = std::move(onReport); }
    // Gives the thread's reports to the reporter on the loop, as they come.
    void joinLoop(host::EventLoop& loop, host::JsonLog& log) override;
    void leaveLoop() override;

    void move(uint16_t x, uint16_t y) override;
    void button(host::PointerButton button, bool down) override;
    void flush() override;

    struct Shared;  // what the loop and the thread share (x11_pointer_thread.cpp)

private:
    X11PointerThread(std::shared_ptr<Shared> shared, std::string outputName);
    void report(const Report& r);

    std::shared_ptr<Shared> shared_;
    std::string displayName_;
    std::string outputName_;
    bool connected_ = false;
    ScreenArea area_;
    std::string waitingReason_;
    std::function<void(const Report&)> onReport_;
    host::EventLoop* loop_ = nullptr;
    // The loop's side: the delivery being made, the buttons as the queued deliveries leave them and
    // as the driver meant them (they differ after a dropped press or release), the drops running.
    std::vector<host::PointerAction> pending_;
    host::ButtonsHeld queuedHeld_, meantHeld_;
    uint64_t dropped_ = 0;
};

}  // namespace kv::kvd
