#pragma once
// A virtual X display of its own for one test: Xvfb on a free display number (-displayfd), with a
// fresh MIT-MAGIC-COOKIE so that only this test's processes can connect. Stopped when the object
// goes.
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace kv::test {

class XvfbDisplay {
public:
    explicit XvfbDisplay(int width = 1024, int height = 768);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // False (with why()) when Xvfb is missing or did not start.
    bool running() const { return !name_.empty(); }
    const std::string& why() const { return why_; }
    // ":N"
    const std::string& name() const { return name_; }
    // Sets DISPLAY and XAUTHORITY of this process, so that the programs it starts use the display.
    void exportEnvironment() const;
    // Ends the server (its clients lose their connection); restart() starts it again on the same
    // display number and returns once it accepts connections (false when it did not come back).
    void stop();
    bool restart();
    // Stops the server where it is (SIGSTOP: a hung or swapped-out server, its clients' writes
    // pile up) and lets it go on (SIGCONT).
    void pause();
    void resume();

private:
    void start(const std::string& name);  // "" lets Xvfb pick a free number
    std::filesystem::path xvfb_;
    std::string screen_;
    std::filesystem::path dir_;  // the cookie file lives here
    std::unique_ptr<LineChild> server_;
    std::string name_;
    std::string why_;
};

}  // namespace kv::test
