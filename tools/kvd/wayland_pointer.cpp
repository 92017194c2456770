#include "tools/kvd/wayland_pointer.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/epoll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace kv::kvd {

namespace {

// Positions 0..65535 as 65536ths of the output's width and height, so that 32768 is its middle.
constexpr uint32_t kExtent = 65536;
// Version 2 can tie the pointer to one output; version 4 of wl_output says the output's name.
constexpr uint32_t kManagerVersion = 2;
constexpr uint32_t kOutputVersion = 4;
// How long the first connection is waited for, and how often a compositor that cannot be had is
// tried again (a failed connect costs nothing; a compositor restarted gets the touches back soon).
constexpr std::chrono::milliseconds kFirstAnswer{1000};
constexpr std::chrono::milliseconds kRetry{500};

uint32_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace

// One connection to the compositor, from its first request to its virtual pointer. The steps
// (the globals, the outputs' names, the pointer) are each closed by a sync callback, so that the
// connection is made without ever waiting for the compositor: pump() takes what it has sent.
struct WaylandPointer::Connection {
    struct Output {
        wl_output* output = nullptr;
        std::string name;
    };
    enum class Step { Globals, Names, Pointer, Ready };
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    uint32_t managerVersion = 0;
    wl_seat* seat = nullptr;
    std::vector<Output> outputs;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    wl_callback* sync = nullptr;
    Step step = Step::Globals;
    std::string displayName, outputName;
    Result result = Result::Pending;
    std::string why;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (sync) wl_callback_destroy(sync);
        if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
        if (manager) zwlr_virtual_pointer_manager_v1_destroy(manager);
        for (Output& o : outputs) wl_output_destroy(o.output);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    // The first requests; null (with why) when the compositor's socket cannot be reached.
    static std::unique_ptr<Connection> begin(const std::string& displayName, const std::string& outputName,
                                             std::string& why) {
        auto c = std::make_unique<Connection>();
        c->displayName = displayName;
        c->outputName = outputName;
        c->display = wl_display_connect(nullptr);
        if (!c->display) {
            why = "cannot connect to the Wayland compositor at " + displayName + ": " + std::strerror(errno);
            return nullptr;
        }
        c->registry = wl_display_get_registry(c->display);
        wl_registry_add_listener(c->registry, &registryListener, c.get());
        c->closeStep();
        (void)wl_display_flush(c->display);  // never waits: what the socket does not take goes later
        return c;
    }

    int fd() const { return wl_display_get_fd(display); }

    // Reads what the compositor sent (readable: its socket has something), runs it, and sends what
    // is written; the result so far. A connection the compositor ended, or a protocol error, is
    // Unreachable with why; nothing here waits.
    Result pump(bool readable) {
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0) return fail(Result::Unreachable, ended());
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return fail(Result::Unreachable, ended());
        }
        if (readable) {
            if (wl_display_read_events(display) < 0) return fail(Result::Unreachable, ended());
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) return fail(Result::Unreachable, ended());
        if (result == Result::Pending) (void)wl_display_flush(display);  // the next step's requests
        return result;
    }

    // Sends what is written (full: some of it waits for the socket); false when the connection broke.
    bool flush(bool& full) {
        // A connection that broke under a request (its buffer full while the compositor stopped
        // reading) is lost, whatever its last error was.
        if (const int err = wl_display_get_error(display)) {
            errno = err;
            return false;
        }
        full = wl_display_flush(display) < 0;
        return !full || errno == EAGAIN;
    }

    // Why the connection ended, as the system says it ("Broken pipe", "Protocol error").
    std::string cause() const {
        const int err = wl_display_get_error(display);
        return err ? std::strerror(err) : std::string("no error");
    }
    std::string ended() const {
        return "the Wayland compositor at " + displayName + " ended the connection (" + cause() + ")";
    }

private:
    Result fail(Result r, std::string text) {
        if (result == Result::Pending || r == Result::Unreachable) {
            result = r;
            why = std::move(text);
        }
        return result;
    }

    void closeStep() {
        sync = wl_display_sync(display);
        wl_callback_add_listener(sync, &syncListener, this);
    }

    // One step is done: the next is asked for.
    void stepDone() {
        switch (step) {
            case Step::Globals:
                if (!manager) {
                    fail(Result::Unusable,
                         "the Wayland compositor at " + displayName +
                             " does not offer the virtual-pointer protocol (zwlr_virtual_pointer_manager_v1, "
                             "offered by wlroots compositors such as sway)");
                    return;
                }
                step = Step::Names;  // what the outputs say about themselves
                closeStep();
                return;
            case Step::Names: {
                wl_output* output = nullptr;
                if (!outputName.empty()) {
                    std::string names;
                    for (const Output& o : outputs) {
                        if (o.name == outputName) output = o.output;
                        if (!o.name.empty()) names += (names.empty() ? "" : ", ") + o.name;
                    }
                    if (!output) {
                        fail(Result::Unusable, "the Wayland compositor at " + displayName +
                                                   " has no output " + outputName +
                                                   (names.empty() ? " (it names none of its outputs)"
                                                                  : " (it has: " + names + ")"));
                        return;
                    }
                    if (managerVersion < 2) {
                        fail(Result::Unusable,
                             "the Wayland compositor at " + displayName +
                                 " offers a virtual pointer that cannot be tied to one output "
                                 "(version 1)");
                        return;
                    }
                }
                pointer = output ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(
                                       manager, seat, output)
                                 : zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
                step = Step::Pointer;  // a refusal would end the connection before this
                closeStep();
                return;
            }
            case Step::Pointer:
                step = Step::Ready;
                if (result == Result::Pending) result = Result::Ready;
                return;
            case Step::Ready:
                return;
        }
    }

    static void syncDone(void* data, wl_callback* callback, uint32_t) {
        auto* c = static_cast<Connection*>(data);
        wl_callback_destroy(callback);
        c->sync = nullptr;
        c->stepDone();
    }
    static constexpr wl_callback_listener syncListener{syncDone};

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
        auto* c = static_cast<Connection*>(data);
        const std::string_view iface(interface);
        if (iface == zwlr_virtual_pointer_manager_v1_interface.name && !c->manager) {
            c->managerVersion = std::min(version, kManagerVersion);
            c->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
                registry, name, &zwlr_virtual_pointer_manager_v1_interface, c->managerVersion));
        } else if (iface == wl_seat_interface.name && !c->seat) {
            c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (iface == wl_output_interface.name) {
            auto* output = static_cast<wl_output*>(
                wl_registry_bind(registry, name, &wl_output_interface, std::min(version, kOutputVersion)));
            c->outputs.push_back({output, {}});
            wl_output_add_listener(output, &outputListener, c);
        }
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener registryListener{global, globalRemove};

    static void geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                         const char*, int32_t) {}
    static void mode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
    static void done(void*, wl_output*) {}
    static void scale(void*, wl_output*, int32_t) {}
    static void name(void* data, wl_output* output, const char* name) {
        for (Output& o : static_cast<Connection*>(data)->outputs)
            if (o.output == output) o.name = name;
    }
    static void description(void*, wl_output*, const char*) {}
    static constexpr wl_output_listener outputListener{geometry, mode, done, scale, name, description};
};

Expected<std::unique_ptr<WaylandPointer>> WaylandPointer::create(const std::string& outputName,
                                                                 bool waitForCompositor) {
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    if (!socket || !*socket) return Unexpected{"no Wayland session ($WAYLAND_DISPLAY is unset)"};
    std::string why;
    std::unique_ptr<WaylandPointer> pointer(new WaylandPointer(socket, outputName));
    // Before the loop runs: the first connection is waited for, a little.
    auto c = Connection::begin(pointer->displayName_, outputName, why);
    Result result = c ? Result::Pending : Result::Unreachable;
    const auto deadline = std::chrono::steady_clock::now() + kFirstAnswer;
    while (result == Result::Pending) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            why = "the Wayland compositor at " + pointer->displayName_ + " does not answer";
            break;
        }
        pollfd fd{c->fd(), POLLIN, 0};
        const int n = poll(&fd, 1, int(left.count()));
        if (n < 0 && errno != EINTR) break;
        result = c->pump(n > 0);
        if (result != Result::Pending && result != Result::Ready) why = c->why;
    }
    if (result == Result::Ready) {
        pointer->c_ = std::move(c);
        return pointer;
    }
    if (result == Result::Unusable || !waitForCompositor) return Unexpected{why};
    pointer->waitingReason_ = why;
    pointer->lastWhy_ = why;
    pointer->everReady_ = false;
    return pointer;
}

WaylandPointer::WaylandPointer(std::string displayName, std::string outputName)
    : displayName_(std::move(displayName)), outputName_(std::move(outputName)) {}

WaylandPointer::~WaylandPointer() {
    leaveLoop();
}

void WaylandPointer::joinLoop(host::EventLoop& loop, host::JsonLog& log) {
    loop_ = &loop;
    log_ = &log;
    if (c_)
        watchConnection(EPOLLIN);
    else
        retryLater();
}

void WaylandPointer::leaveLoop() {
    if (!loop_) return;
    if (c_) loop_->unwatch(c_->fd());
    if (next_) loop_->unwatch(next_->fd());
    if (retryTimer_) loop_->cancel(retryTimer_);
    retryTimer_ = 0;
    loop_ = nullptr;
}

void WaylandPointer::watchConnection(uint32_t events) {
    loop_->watch(c_->fd(), events, [this](uint32_t happened) { onReadable(happened); });
}

void WaylandPointer::onReadable(uint32_t events) {
    // Whatever the compositor says (a protocol error, the end of the connection) is read now;
    // this client listens to nothing else.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        if (c_->pump(true) != Result::Ready) {
            lose(c_->cause());
            return;
        }
    }
    if (waitingToWrite_ && (events & EPOLLOUT)) writeOut();
}

void WaylandPointer::lose(const std::string& why) {
    if (!c_) return;
    std::fprintf(stderr,
                 "kvd: the Wayland compositor at %s went away (%s); touches go to the log only until it is "
                 "back\n",
                 displayName_.c_str(), why.c_str());
    if (log_)
        log_->write("pointer",
                    {{"backend", std::string("wayland")}, {"event", std::string("lost")}, {"why", why}});
    if (loop_) loop_->unwatch(c_->fd());
    c_.reset();
    waitingToWrite_ = false;
    lastWhy_.clear();
    if (loop_) retry();  // a compositor restarted at once is there already
}

// A new connection, made on the loop as the compositor answers; the one before, if it never got
// an answer (a compositor that hangs), is given up.
void WaylandPointer::retry() {
    retryTimer_ = 0;
    if (next_) {
        loop_->unwatch(next_->fd());
        next_.reset();
        waiting("the Wayland compositor at " + displayName_ + " does not answer");
    }
    std::string why;
    next_ = Connection::begin(displayName_, outputName_, why);
    if (!next_) {
        waiting(why);
        retryLater();
        return;
    }
    loop_->watch(next_->fd(), EPOLLIN, [this](uint32_t) { onNextReadable(); });
    retryLater();
}

void WaylandPointer::retryLater() {
    if (!retryTimer_) retryTimer_ = loop_->after(kRetry, [this] { retry(); });
}

void WaylandPointer::onNextReadable() {
    const Result result = next_->pump(true);
    if (result == Result::Pending) return;
    loop_->unwatch(next_->fd());
    if (result != Result::Ready) {
        waiting(next_->why);
        next_.reset();
        return;  // the timer tries again
    }
    c_ = std::move(next_);
    if (retryTimer_) loop_->cancel(retryTimer_);
    retryTimer_ = 0;
    lastWhy_.clear();
    std::fprintf(stderr, "kvd: touches move the virtual pointer of the Wayland compositor at %s%s\n",
                 displayName_.c_str(), everReady_ ? " again" : "");
    log_->write("pointer", {{"backend", std::string("wayland")},
                            {"event", std::string(everReady_ ? "reconnected" : "opened")},
                            {"display", displayName_},
                            {"output", outputName_}});
    everReady_ = true;
    watchConnection(EPOLLIN);
}

// Said once for each new reason.
void WaylandPointer::waiting(const std::string& why) {
    if (why == lastWhy_) return;
    lastWhy_ = why;
    log_->write("pointer",
                {{"backend", std::string("wayland")}, {"event", std::string("waiting")}, {"reason", why}});
}

void WaylandPointer::move(uint16_t x, uint16_t y) {
    if (c_) zwlr_virtual_pointer_v1_motion_absolute(c_->pointer, nowMs(), x, y, kExtent, kExtent);
}

void WaylandPointer::button(host::PointerButton button, bool down) {
    if (!c_) return;
    zwlr_virtual_pointer_v1_button(c_->pointer, nowMs(),
                                   button == host::PointerButton::Left ? BTN_LEFT : BTN_RIGHT,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
}

// One delivery is one frame. A socket that is full keeps the rest in the connection's buffer, and
// the loop sends it when the socket takes it again: kvd never waits for the compositor.
void WaylandPointer::flush() {
    if (!c_) return;
    zwlr_virtual_pointer_v1_frame(c_->pointer);
    writeOut();
}

void WaylandPointer::writeOut() {
    bool full = false;
    if (!c_->flush(full)) {
        lose(std::strerror(errno));
        return;
    }
    if (full != waitingToWrite_ && loop_) {
        waitingToWrite_ = full;
        watchConnection(full ? EPOLLIN | EPOLLOUT : EPOLLIN);
    }
}

}  // namespace kv::kvd
