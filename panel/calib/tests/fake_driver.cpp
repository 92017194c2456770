/*
 * Constructing a FakeDriver installs it as the device back end and destroying it puts the previous
 * one back, so fakes must end in reverse order of creation. Each open gives a FakeConnection that
 * counts the open and its close, logs every request with its input bytes, copies reply into the
 * output buffer and answers status.
 */
#include "panel/calib/tests/fake_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv::test {

namespace {
class FakeConnection : public win32::DeviceConnection {
public:
    explicit FakeConnection(FakeDriver& driver) : driver_(driver) { ++driver_.opens; }
    ~FakeConnection() override { ++driver_.closes; }
    uint32_t request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                     uint32_t outSize) override {
        // A null input is logged as empty whatever inSize says.
        driver_.requests.push_back({code, std::vector<uint8_t>(in, in + (in ? inSize : 0)), outSize});
        // Only as many reply bytes as fit are copied and the rest of the buffer is left as it was:
        // a 4-byte setRawPoint reply fills the first four bytes of a 10-byte buffer.
        if (out) std::copy_n(driver_.reply.begin(), std::min<size_t>(outSize, driver_.reply.size()), out);
        return driver_.status;
    }

private:
    FakeDriver& driver_;
};
}  // namespace

FakeDriver::FakeDriver() : previous_(win32::setDeviceBackend(this)) {}
FakeDriver::~FakeDriver() {
    win32::setDeviceBackend(previous_);
}

std::unique_ptr<win32::DeviceConnection> FakeDriver::open() {
    if (!available) return nullptr;
    return std::make_unique<FakeConnection>(*this);
}

std::vector<uint32_t> FakeDriver::codes() const {
    std::vector<uint32_t> out;
    for (const Request& r : requests) out.push_back(r.code);
    return out;
}

const FakeDriver::Request& FakeDriver::last(uint32_t code) const {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        if (it->code == code) return *it;
    ADD_FAILURE() << "no request with code " << code;
    // After the recorded failure the caller still gets a valid reference, to an all-empty request.
    static const Request none{};
    return none;
}

void FakeDriver::setRawPoint(uint16_t x, uint16_t y) {
    reply = {uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)};
}

}  // namespace kv::test
