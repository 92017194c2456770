#pragma once
// A stand-in for the KV driver's device file that records every request, for the panel's tests.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/devfile/device_file.h"

namespace kv::test {

class FakeDriver : public win32::DeviceBackend {
public:
    struct Request {
        uint32_t code;
        std::vector<uint8_t> in;
        uint32_t outSize;
    };

    FakeDriver();  // installs itself as the device back end
    ~FakeDriver() override;

    std::unique_ptr<win32::DeviceConnection> open() override;

    bool available = true;       // false: the device cannot be opened
    uint32_t status = 0;         // what every request answers
    std::vector<uint8_t> reply;  // copied into the output buffer of every request

    std::vector<Request> requests;
    int opens = 0;
    int closes = 0;

    std::vector<uint32_t> codes() const;
    // The last request with the code; fails the test when there is none.
    const Request& last(uint32_t code) const;

    // The raw point of a touch: big-endian 16-bit X and Y.
    void setRawPoint(uint16_t x, uint16_t y);

private:
    win32::DeviceBackend* previous_;
};

}  // namespace kv::test
