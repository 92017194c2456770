#include "platform/machine/machine_root.h"
#include "platform/win32/win32.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::win32 {
namespace {

// The pid in run/kvd.pid, trusted only when it is a process of ours named "kvd": a stale pid
// file must not make us signal whatever process got that number since.
pid_t driverHostPid() {
    std::ifstream in(machine::runDir() / "kvd.pid");
    long pid = 0;
    if (!(in >> pid) || pid <= 1) return 0;
    std::string proc = "/proc/" + std::to_string(pid);
    struct stat st;
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return 0;
    std::ifstream commFile(proc + "/comm");
    std::string comm;
    if (!std::getline(commFile, comm) || comm != "kvd") return 0;
    return pid_t(pid);
}

}  // namespace

bool ExitWindowsEx(UINT flags, uint32_t /*reserved*/) {
    if (flags != EWX_REBOOT) return false;
    pid_t pid = driverHostPid();
    if (!pid) {
        std::fprintf(stderr, "restart of the emulated PC: no driver host runs (run/kvd.pid)\n");
        return false;
    }
    if (::kill(pid, SIGHUP) != 0) return false;
    std::fprintf(stderr, "restart of the emulated PC: driver host %ld asked to load the driver again\n",
                 long(pid));
    return true;
}

}  // namespace kv::win32
