#pragma once
// Wakes the driver host when a serial device it waits for may have come: a COM link made,
// changed or removed in the machine root, or a node or folder made in /dev or in the folders the
// links point into (/dev/serial/by-id, say). Nothing runs while nothing changes.
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "common/unique_fd.h"
#include "platform/host/event_loop.h"

namespace kv::kvd {

class DeviceWatch {
public:
    DeviceWatch(host::EventLoop& loop, std::function<void()> changed);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Watches the COM links and the folders of the given devices, or for a folder that is gone
    // (udev removes /dev/serial/by-id with its last link) the nearest one above it that exists.
    // A folder watched for the first time is looked into once more at once, for what was made in
    // it before the watch. False when the system gives no watch; the owner then has only its retry
    // timer.
    bool start(const std::vector<std::filesystem::path>& devices);
    void stop();

private:
    host::EventLoop& loop_;
    std::function<void()> changed_;
    UniqueFd fd_;
    std::set<int> watched_;  // the watches of device folders given so far
    host::EventLoop::TimerId lookAgain_ = 0;
};

}  // namespace kv::kvd
