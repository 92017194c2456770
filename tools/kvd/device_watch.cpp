#include "tools/kvd/device_watch.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/machine/machine_root.h"

namespace kv::kvd {

namespace {
constexpr uint32_t kLinkEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_ATTRIB;
constexpr uint32_t kDeviceEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB;  // udev sets the mode after
}  // namespace

DeviceWatch::DeviceWatch(host::EventLoop& loop, std::function<void()> changed)
    : loop_(loop), changed_(std::move(changed)) {}

DeviceWatch::~DeviceWatch() {
    stop();
}

bool DeviceWatch::start(const std::vector<std::filesystem::path>& devices) {
    if (!fd_) {
        fd_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!fd_) return false;
        loop_.watch(fd_.get(), EPOLLIN, [this](uint32_t) {
            alignas(inotify_event) char buf[4096];
            while (read(fd_.get(), buf, sizeof buf) > 0) {
            }
            changed_();
        });
    }
    bool any = inotify_add_watch(fd_.get(), machine::dosDevicesDir().c_str(), kLinkEvents) >= 0;
    // A device folder that cannot be watched (gone again, or the user's watches used up) leaves
    // its devices to the owner's retry timer, as when no watch is given at all.
    (void)inotify_add_watch(fd_.get(), "/dev", kDeviceEvents);
    bool fresh = false;
    for (const auto& device : devices) {
        std::error_code ec;
        for (auto folder = device.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            if (std::filesystem::is_directory(folder, ec)) {
                const int wd = inotify_add_watch(fd_.get(), folder.c_str(), kDeviceEvents);
                if (wd >= 0 && watched_.insert(wd).second) fresh = true;
                break;
            }
            if (folder == folder.parent_path()) break;
        }
    }
    // A link made in a new folder between the owner's last look and this watch sends no event.
    if (fresh && !lookAgain_)
        lookAgain_ = loop_.after(std::chrono::milliseconds(0), [this] {
            lookAgain_ = 0;
            changed_();
        });
    return any;
}

void DeviceWatch::stop() {
    if (lookAgain_) loop_.cancel(lookAgain_);
    lookAgain_ = 0;
    watched_.clear();
    if (!fd_) return;
    loop_.unwatch(fd_.get());
    fd_.reset();
}

}  // namespace kv::kvd
