#include "tools/kvd/wayland_pointer.h"

#include <linux/input-event-codes.h>
#include <sys/epoll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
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

uint32_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace

struct WaylandPointer::Connection {
    struct Output {
        wl_output* output = nullptr;
        std::string name;
    };
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    uint32_t managerVersion = 0;
    wl_seat* seat = nullptr;
    std::vector<Output> outputs;
    zwlr_virtual_pointer_v1* pointer = nullptr;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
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

    // The error the compositor ended the connection with, as a text.
    std::string error() const {
        const int err = wl_display_get_error(display);
        return err ? std::strerror(err) : std::string("no error");
    }
};

std::unique_ptr<WaylandPointer> WaylandPointer::create(const std::string& outputName, std::string& why) {
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    if (!socket || !*socket) {
        why = "no Wayland session ($WAYLAND_DISPLAY is unset)";
        return nullptr;
    }
    const std::string displayName = socket;
    auto c = std::make_unique<Connection>();
    c->display = wl_display_connect(nullptr);
    if (!c->display) {
        why = "cannot connect to the Wayland compositor at " + displayName + ": " + std::strerror(errno);
        return nullptr;
    }
    c->registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(c->registry, &Connection::registryListener, c.get());
    // The globals, then what the outputs say about themselves.
    if (wl_display_roundtrip(c->display) < 0 || wl_display_roundtrip(c->display) < 0) {
        why = "the Wayland compositor at " + displayName + " ended the connection (" + c->error() + ")";
        return nullptr;
    }
    if (!c->manager) {
        why = "the Wayland compositor at " + displayName +
              " does not offer the virtual-pointer protocol (zwlr_virtual_pointer_manager_v1, offered by "
              "wlroots compositors such as sway)";
        return nullptr;
    }
    wl_output* output = nullptr;
    if (!outputName.empty()) {
        std::string names;
        for (const Connection::Output& o : c->outputs) {
            if (o.name == outputName) output = o.output;
            if (!o.name.empty()) names += (names.empty() ? "" : ", ") + o.name;
        }
        if (!output) {
            why = "the Wayland compositor at " + displayName + " has no output " + outputName +
                  (names.empty() ? " (it names none of its outputs)" : " (it has: " + names + ")");
            return nullptr;
        }
        if (c->managerVersion < 2) {
            why = "the Wayland compositor at " + displayName +
                  " offers a virtual pointer that cannot be tied to one output (version 1)";
            return nullptr;
        }
    }
    c->pointer = output ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(c->manager,
                                                                                             c->seat, output)
                        : zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c->manager, c->seat);
    if (wl_display_roundtrip(c->display) < 0) {
        why = "the Wayland compositor at " + displayName + " refused a virtual pointer (" + c->error() + ")";
        return nullptr;
    }
    return std::unique_ptr<WaylandPointer>(new WaylandPointer(std::move(c), displayName));
}

WaylandPointer::WaylandPointer(std::unique_ptr<Connection> connection, std::string displayName)
    : c_(std::move(connection)), displayName_(std::move(displayName)) {}

WaylandPointer::~WaylandPointer() = default;

void WaylandPointer::watchOn(host::EventLoop& loop, host::JsonLog& log) {
    loop_ = &loop;
    log_ = &log;
    if (!lost_)
        loop.watch(wl_display_get_fd(c_->display), EPOLLIN, [this](uint32_t events) { onReadable(events); });
}

void WaylandPointer::onReadable(uint32_t events) {
    wl_display* d = c_->display;
    if (events & EPOLLIN) {
        // Whatever the compositor says (a protocol error, the end of the connection) is read now;
        // this client listens to nothing else.
        while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
        if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0) {
            lose(c_->error());
            return;
        }
    } else if (events & (EPOLLHUP | EPOLLERR)) {
        lose("the connection closed");
        return;
    }
    if (waitingToWrite_ && (events & EPOLLOUT)) writeOut();
}

void WaylandPointer::lose(const std::string& why) {
    if (lost_) return;
    lost_ = true;
    std::fprintf(stderr, "kvd: the Wayland compositor at %s went away (%s); touches go to the log only\n",
                 displayName_.c_str(), why.c_str());
    if (log_)
        log_->write("pointer",
                    {{"backend", std::string("wayland")}, {"event", std::string("lost")}, {"why", why}});
    if (loop_) loop_->unwatch(wl_display_get_fd(c_->display));
}

void WaylandPointer::move(uint16_t x, uint16_t y) {
    if (!lost_) zwlr_virtual_pointer_v1_motion_absolute(c_->pointer, nowMs(), x, y, kExtent, kExtent);
}

void WaylandPointer::button(host::PointerButton button, bool down) {
    if (lost_) return;
    zwlr_virtual_pointer_v1_button(c_->pointer, nowMs(),
                                   button == host::PointerButton::Left ? BTN_LEFT : BTN_RIGHT,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
}

// One delivery is one frame. A socket that is full keeps the rest in the connection's buffer, and
// the loop sends it when the socket takes it again: kvd never waits for the compositor.
void WaylandPointer::flush() {
    if (lost_) return;
    zwlr_virtual_pointer_v1_frame(c_->pointer);
    writeOut();
}

void WaylandPointer::writeOut() {
    const bool full = wl_display_flush(c_->display) < 0;
    if (full && errno != EAGAIN) {
        lose(std::strerror(errno));
        return;
    }
    if (full != waitingToWrite_ && loop_) {
        waitingToWrite_ = full;
        loop_->watch(wl_display_get_fd(c_->display), full ? EPOLLIN | EPOLLOUT : EPOLLIN,
                     [this](uint32_t events) { onReadable(events); });
    }
}

}  // namespace kv::kvd
