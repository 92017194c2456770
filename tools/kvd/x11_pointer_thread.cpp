#include "tools/kvd/x11_pointer_thread.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "common/system_error.h"
#include "common/unique_fd.h"

namespace kv::kvd {

namespace {

using Clock = std::chrono::steady_clock;
// How long start() waits for the first connection, and how often a display that cannot be had
// is tried again.
constexpr std::chrono::milliseconds kFirstAnswer{1000};
constexpr std::chrono::milliseconds kRetry{1000};
// How long the destructor waits for a thread that may be held up by the X server.
constexpr std::chrono::milliseconds kStopWait{500};

using Delivery = std::vector<host::PointerAction>;

UniqueFd makeEventFd() {
    UniqueFd fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) throw SystemError::fromErrno("cannot make an eventfd for the X pointer", errno);
    return fd;
}

void signalFd(int fd) {
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

void drainFd(int fd) {
    uint64_t count = 0;
    (void)!read(fd, &count, sizeof count);
}

}  // namespace

struct X11PointerThread::Shared {
    explicit Shared(std::string outputName) : x11(std::move(outputName)) {}

    std::mutex mutex;
    std::condition_variable changed;
    // Loop to thread.
    std::deque<Delivery> deliveries;
    bool stopping = false;
    // Thread to loop.
    std::vector<Report> reports;
    enum class First { Pending, Open, Unreachable, Unusable } first = First::Pending;
    std::string firstWhy;
    ScreenArea firstArea;
    bool open = false;               // while not, the loop's deliveries go nowhere
    bool giveUpUnreachable = false;  // the first connection only counts when it works at once
    bool ended = false;
    UniqueFd wake = makeEventFd();    // the thread's: deliveries or stopping
    UniqueFd notify = makeEventFd();  // the loop's: reports

    // The thread's own.
    X11Pointer x11;
    std::string lastWaiting;

    void post(Report r) {
        std::lock_guard lock(mutex);
        reports.push_back(std::move(r));
        signalFd(notify.get());
    }
    bool stopRequested() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void run();
    // False when the first connection says the thread has nothing to do.
    bool connect(bool first);
    void waitForRetry();
    void serve();
    void write(const std::deque<Delivery>& batch);
};

void X11PointerThread::Shared::run() {
    for (bool first = true; !stopRequested(); first = false) {
        if (!connect(first)) break;
        if (x11.alive()) serve();
    }
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
}

bool X11PointerThread::Shared::connect(bool first) {
    std::string why;
    const X11Pointer::Connect result = x11.connect(why);
    if (first) {
        std::unique_lock lock(mutex);
        if (this->first == First::Pending) {
            this->first = result == X11Pointer::Connect::Open          ? First::Open
                          : result == X11Pointer::Connect::Unreachable ? First::Unreachable
                                                                       : First::Unusable;
            firstWhy = why;
            firstArea = x11.area();
            open = result == X11Pointer::Connect::Open;
            changed.notify_all();
            // start() took this answer: a display that cannot be used (or reached, when it is not
            // to be waited for) is the end.
            if (result == X11Pointer::Connect::Unusable ||
                (result == X11Pointer::Connect::Unreachable && giveUpUnreachable))
                return false;
            if (result == X11Pointer::Connect::Open) return true;
            lastWaiting = why;  // start() says it
            lock.unlock();
            waitForRetry();
            return true;
        }
        // start() gave up waiting and said the display does not answer: this is news.
    }
    if (result == X11Pointer::Connect::Open) {
        lastWaiting.clear();
        std::lock_guard lock(mutex);
        open = true;
        reports.push_back({Report::Connected, x11.area(), {}, 0});
        signalFd(notify.get());
        return true;
    }
    if (why != lastWaiting) post({Report::Waiting, {}, why, 0});
    lastWaiting = why;
    waitForRetry();
    return true;
}

// Waits a retry's time, or less when stopped; the deliveries made meanwhile go nowhere.
void X11PointerThread::Shared::waitForRetry() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kRetry, [this] { return stopping; });
    deliveries.clear();
    drainFd(wake.get());
}

void X11PointerThread::Shared::serve() {
    const int xfd = x11.fd();
    for (;;) {
        pollfd fds[2] = {{wake.get(), POLLIN, 0}, {xfd, POLLIN, 0}};
        // Events Xlib read during a round trip wait in its queue, not on the socket.
        if (poll(fds, 2, x11.eventsQueued() ? 0 : -1) < 0) {
            if (errno != EINTR) waitForRetry();  // out of memory: not in a tight loop
            continue;
        }
        std::deque<Delivery> batch;
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            drainFd(wake.get());
            batch.swap(deliveries);
        }
        if (!batch.empty()) write(batch);
        if (fds[1].revents || !batch.empty() || x11.eventsQueued()) {
            switch (x11.readEvents()) {
                case X11Pointer::Change::Nothing:
                    break;
                case X11Pointer::Change::NewArea:
                    post({Report::Area, x11.area(), {}, 0});
                    break;
                case X11Pointer::Change::Gone: {
                    std::lock_guard lock(mutex);
                    open = false;
                    reports.push_back({Report::Lost, {}, {}, 0});
                    signalFd(notify.get());
                    return;
                }
            }
        }
    }
}

void X11PointerThread::Shared::write(const std::deque<Delivery>& batch) {
    for (const Delivery& d : batch)
        for (const host::PointerAction& a : d) {
            if (a.kind == host::PointerAction::Move)
                x11.move(a.x, a.y);
            else
                x11.button(a.button, a.kind == host::PointerAction::Press);
        }
    x11.flush();
}

Expected<std::unique_ptr<X11PointerThread>> X11PointerThread::start(const std::string& outputName,
                                                                    bool waitForDisplay) {
    auto shared = std::make_shared<Shared>(outputName);
    shared->giveUpUnreachable = !waitForDisplay;
    // The thread takes no signal: kvd's loop reads them from its signalfd, and a write to a
    // display that went away fails rather than raising SIGPIPE.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread([shared] { shared->run(); }).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    std::unique_ptr<X11PointerThread> pointer(new X11PointerThread(shared, outputName));
    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, kFirstAnswer, [&] { return shared->first != Shared::First::Pending; });
    switch (shared->first) {
        case Shared::First::Open:
            pointer->connected_ = true;
            pointer->area_ = shared->firstArea;
            break;
        case Shared::First::Unusable:
            return Unexpected{shared->firstWhy};
        case Shared::First::Unreachable:
            if (!waitForDisplay) return Unexpected{shared->firstWhy};
            pointer->waitingReason_ = shared->firstWhy;
            break;
        case Shared::First::Pending:
            // A server that took the connection and does not answer: from now on the thread
            // reports whatever comes.
            shared->first = Shared::First::Unreachable;
            shared->giveUpUnreachable = false;
            pointer->waitingReason_ = "the X display " + pointer->displayName_ + " does not answer";
            break;
    }
    return pointer;
}

X11PointerThread::X11PointerThread(std::shared_ptr<Shared> shared, std::string outputName)
    : shared_(std::move(shared)), outputName_(std::move(outputName)) {
    const char* name = XDisplayName(nullptr);
    displayName_ = name ? name : "";
}

X11PointerThread::~X11PointerThread() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    signalFd(shared_->wake.get());
    shared_->changed.notify_all();
    // The thread holds its share: one held up by the server goes with the process.
    shared_->changed.wait_for(lock, kStopWait, [this] { return shared_->ended; });
}

int X11PointerThread::reportFd() const {
    return shared_->notify.get();
}

std::vector<X11PointerThread::Report> X11PointerThread::takeReports() {
    std::lock_guard lock(shared_->mutex);
    drainFd(shared_->notify.get());
    std::vector<Report> reports;
    reports.swap(shared_->reports);
    return reports;
}

void X11PointerThread::report(const Report& r) {
    if (onReport_) onReport_(r);
}

void X11PointerThread::move(uint16_t x, uint16_t y) {
    pending_.push_back({host::PointerAction::Move, host::PointerButton::Left, x, y});
}

void X11PointerThread::button(host::PointerButton button, bool down) {
    pending_.push_back({down ? host::PointerAction::Press : host::PointerAction::Release, button, 0, 0});
}

namespace {

bool& heldOf(host::ButtonsHeld& held, host::PointerButton button) {
    return button == host::PointerButton::Left ? held.left : held.right;
}

void applyButtons(host::ButtonsHeld& held, const Delivery& d) {
    for (const host::PointerAction& a : d)
        if (a.kind != host::PointerAction::Move)
            heldOf(held, a.button) = a.kind == host::PointerAction::Press;
}

}  // namespace

void X11PointerThread::flush() {
    Delivery delivery;
    delivery.swap(pending_);
    host::ButtonsHeld meantBefore = meantHeld_;
    applyButtons(meantHeld_, delivery);
    bool queued = false;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->open) {
            // No display: the touches go to the log only, and a new connection holds no button.
            queuedHeld_ = {};
            return;
        }
        if (shared_->deliveries.size() < kCapacity) {
            // After drops the pointer takes the buttons the driver meant before this delivery, where
            // this delivery moves it (a press or release that was dropped is made here, not where
            // an older touch was).
            Delivery fixed;
            for (host::PointerButton b : {host::PointerButton::Left, host::PointerButton::Right}) {
                const bool meant = heldOf(meantBefore, b);
                if (heldOf(queuedHeld_, b) != meant)
                    fixed.push_back(
                        {meant ? host::PointerAction::Press : host::PointerAction::Release, b, 0, 0});
            }
            auto at = delivery.begin();
            if (at != delivery.end() && at->kind == host::PointerAction::Move) ++at;
            delivery.insert(at, fixed.begin(), fixed.end());
            queuedHeld_ = meantHeld_;
            shared_->deliveries.push_back(std::move(delivery));
            signalFd(shared_->wake.get());
            queued = true;
        }
    }
    if (queued) {
        if (dropped_) report({Report::Resumed, {}, {}, dropped_});
        dropped_ = 0;
        return;
    }
    if (dropped_++ == 0) report({Report::Dropped, {}, {}, 0});
}

void X11PointerThread::joinLoop(host::EventLoop& loop, host::JsonLog&) {
    loop_ = &loop;
    loop.watch(reportFd(), EPOLLIN, [this](uint32_t) {
        for (const Report& r : takeReports())
            if (onReport_) onReport_(r);
    });
}

void X11PointerThread::leaveLoop() {
    if (loop_) loop_->unwatch(reportFd());
    loop_ = nullptr;
}

}  // namespace kv::kvd
