#pragma once
// A stand-in for the driver host in tests that must not need kvd: a child process serving the
// device file's socket (run/KV.VXD) of the current machine root. It answers every open with the
// status given and every request with status 0, and notes in a file what reached it (one line
// each: "control CODE", "host OPERATION", "signal HUP").
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kv::test {

class FakeDeviceHost {
public:
    // as: the uid the listening socket is made under (root only: the child changes to it before
    // listening, so that its peer credentials name it).
    explicit FakeDeviceHost(std::optional<uid_t> as = std::nullopt, uint32_t openStatus = 0);
    ~FakeDeviceHost();
    FakeDeviceHost(const FakeDeviceHost&) = delete;
    FakeDeviceHost& operator=(const FakeDeviceHost&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // What reached it so far.
    std::string record() const;

private:
    pid_t pid_ = -1;
    std::filesystem::path record_;
};

}  // namespace kv::test
