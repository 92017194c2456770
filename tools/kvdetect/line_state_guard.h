#pragma once
// Gives a serial device back as it was found: its line settings (termios) and modem lines are
// read before the probe opens it and written back once the probe has closed it.
#include <termios.h>

#include <filesystem>
#include <string>

#include "common/unique_fd.h"

namespace kv::kvdetect {

class LineStateGuard {
public:
    // Reads the device's state; holds nothing when the device cannot be opened.
    explicit LineStateGuard(const std::filesystem::path& device);
    ~LineStateGuard();
    LineStateGuard(const LineStateGuard&) = delete;
    LineStateGuard& operator=(const LineStateGuard&) = delete;

    // The device was not ours after all (the probe could not open it): leave it alone.
    void dismiss();
    // Writes the saved state back now; the destructor does nothing more. Returns what could not
    // be given back and why, empty when all went back.
    std::string restore();

private:
    std::filesystem::path device_;
    UniqueFd fd_;
    termios saved_{};
    int modemLines_ = 0;
    bool haveModemLines_ = false;
};

}  // namespace kv::kvdetect
