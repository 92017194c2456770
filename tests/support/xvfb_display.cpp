/*
 * Runs Xvfb for one test with its own Xauthority cookie in a fresh temporary folder. The
 * constructor writes the cookie before start(), which passes it by -auth. start() then learns the
 * display number Xvfb picked from the one line it writes through -displayfd, and an empty name_
 * means no server. stop(), restart(), pause() and resume() all signal the same child, and the
 * destructor stops it and removes the folder.
 */
#include "tests/support/xvfb_display.h"

#include <signal.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace kv::test {

namespace fs = std::filesystem;

namespace {

// One Xauthority entry that matches every display of this host (FamilyWild, no number).
bool writeCookie(const fs::path& file) {
    std::ifstream random("/dev/urandom", std::ios::binary);
    char cookie[16];
    if (!random.read(cookie, sizeof cookie)) return false;
    std::string entry;
    auto field = [&entry](const std::string& bytes) {
        // Each field is a two-byte big-endian length followed by its bytes: "MIT-MAGIC-COOKIE-1"
        // has 18 bytes, so its length is written as 0x00 0x12.
        entry += char(bytes.size() >> 8);
        entry += char(bytes.size() & 0xFF);
        entry += bytes;
    };
    entry += "\xFF\xFF";  // FamilyWild
    field("");
    field("");
    field("MIT-MAGIC-COOKIE-1");
    field(std::string(cookie, sizeof cookie));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << entry;
    return bool(out.flush());
}

}  // namespace

XvfbDisplay::XvfbDisplay(int width, int height) {
    const fs::path xvfb = findInPath("Xvfb");
    if (xvfb.empty()) {
        why_ = "Xvfb is not installed (Debian package xvfb)";
        return;
    }
    std::string tmpl = (fs::temp_directory_path() / "kv-xvfb-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        why_ = "no temporary folder for the display's cookie";
        return;
    }
    // dir_ is set only once mkdtemp has made the folder, so the destructor removes nothing it did
    // not create.
    dir_ = tmpl;
    if (!writeCookie(dir_ / "Xauthority")) {
        why_ = "cannot write the display's cookie";
        return;
    }
    xvfb_ = xvfb;
    screen_ = std::to_string(width) + "x" + std::to_string(height) + "x24";
    start("");
}

void XvfbDisplay::start(const std::string& name) {
    std::vector<std::string> argv{xvfb_.string()};
    if (!name.empty()) argv.push_back(name);
    for (const char* a : {"-displayfd", "1", "-screen", "0"}) argv.push_back(a);
    argv.push_back(screen_);
    for (const std::string& a :
         {std::string("-nolisten"), std::string("tcp"), std::string("-auth"), (dir_ / "Xauthority").string()})
        argv.push_back(a);
    server_ = std::make_unique<LineChild>(argv);
    const std::string number = server_->line();
    // Anything but a plain number leaves name_ empty, which makes running() false.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        why_ = "Xvfb did not report its display";
        name_.clear();
        return;
    }
    name_ = ":" + number;
}

void XvfbDisplay::pause() {
    // The pid check keeps kill away from 0 and negative ids, which POSIX takes as process groups.
    if (server_ && server_->pid() > 0) kill(server_->pid(), SIGSTOP);
}

void XvfbDisplay::resume() {
    if (server_ && server_->pid() > 0) kill(server_->pid(), SIGCONT);
}

void XvfbDisplay::stop() {
    if (server_ && server_->pid() > 0) {
        resume();                       // a paused server takes no SIGTERM
        kill(server_->pid(), SIGTERM);  // lets it remove its lock file and socket
        server_->wait();
    }
    server_.reset();
}

bool XvfbDisplay::restart() {
    const std::string name = name_;
    stop();
    start(name);
    // Example: with name_ ":5", start(":5") asks Xvfb for display 5, and the result is true only
    // if Xvfb reports 5 again.
    return name_ == name;
}

XvfbDisplay::~XvfbDisplay() {
    stop();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

void XvfbDisplay::exportEnvironment() const {
    setenv("DISPLAY", name_.c_str(), 1);
    setenv("XAUTHORITY", (dir_ / "Xauthority").c_str(), 1);
}

}  // namespace kv::test
