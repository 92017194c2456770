#pragma once
// One running copy of a window program per machine root and display. The first copy holds
// run/PROGRAM.DISPLAY.lock for as long as it runs; a second start finds it held and hands over
// without registering anything. Every running copy, whatever its display, also holds
// run/PROGRAM.lock shared, so that a copy that ends can tell whether it is the last one: only then
// is the window it gave the driver still the program's (the last registration wins), and only then
// does it take it back. A copy killed outright lets go of both with its descriptors.
#include <sys/types.h>

#include <memory>
#include <string>

#include "common/unique_fd.h"
#include "tools/cli/command_line.h"

namespace kv::winapp {

// The display the application shows on (after QGuiApplication is made): shown for people
// (":0", "wayland-1", "offscreen") and as part of a file name ("x11-0", "wayland-wayland-1").
struct DisplayName {
    std::string shown;
    std::string key;
};
DisplayName currentDisplay();

class SingleInstance {
public:
    // Takes the locks of program on display in the machine root's run/. Throws SystemError when
    // the files cannot be opened.
    SingleInstance(const std::string& program, const DisplayName& display);
    ~SingleInstance() = default;  // the locks go with the descriptors
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another copy runs on this display.
    bool first() const { return first_; }
    // The pid of the copy that runs on this display (this one when first()); 0 when unknown.
    pid_t runningPid() const { return runningPid_; }
    // At this copy's end: true when no other copy of the program runs, on any display. Lets go of
    // this copy's share: ask once, just before taking the window back.
    bool lastCopy();

private:
    UniqueFd display_;
    UniqueFd program_;
    bool first_ = false;
    pid_t runningPid_ = 0;
};

// A second start's one line, "PROGRAM: already running on display D (pid N)", on standard error;
// returns the status it ends with, 0.
int sayAlreadyRunning(const cli::Program& program, const DisplayName& display, pid_t pid);

// A window program's start on the current display (after QApplication is made): the copy's locks
// when it is the first one there; else null, with the status main ends with in status: 0 after
// the "already running" line, 1 after the line saying why the lock files cannot be used.
std::unique_ptr<SingleInstance> startFirstCopy(const cli::Program& program, int& status);

}  // namespace kv::winapp
