// kvctl: one control request to the KV driver through its device file.
//   kvctl CODE [HEXBYTES] [--out N]
// Prints "status S" and, when an output was asked for, "out HEX". Exit 0 when the request was
// answered (whatever the status), 2 when the device cannot be opened or the command line is bad.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/control_codes.h"
#include "platform/devfile/device_file.h"
#include "platform/devfile/socket_path.h"
#include "platform/machine/machine_root.h"
#include "tools/cli/command_line.h"

using namespace kv::win32;

namespace {

const kv::cli::Program kProgram{
    "kvctl",
    "usage: kvctl CODE [HEXBYTES] [--out N]\n"
    "  one control request to the KV driver (CODE and N in decimal, HEXBYTES in hex);\n"
    "  prints \"status S\" and, with an output,\n"
    "  \"out HEX\" (CODE 9 and 12 have outputs of 4 and 16 bytes by default)\n"};

int usage() {
    return kv::cli::usageError(kProgram);
}

// Decimal digits only: "011" is eleven, and signs, blanks and "0x" are refused.
bool parseUnsigned(const std::string& text, unsigned long max, unsigned long& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    return !text.empty() && ec == std::errc() && ptr == end && value <= max;
}

bool parseHex(const std::string& text, std::vector<uint8_t>& bytes) {
    std::string digits;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto done = kv::cli::helpOrVersion(kProgram, argc, argv)) return *done;
    std::vector<std::string> args;
    long outSize = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        unsigned long n = 0;
        if (a == "--out") {
            if (i + 1 >= argc || !parseUnsigned(argv[++i], 4096, n)) return usage();
            outSize = long(n);
        } else {
            args.push_back(a);
        }
    }
    unsigned long code = 0;
    std::vector<uint8_t> in;
    if (args.empty() || args.size() > 2 || !parseUnsigned(args[0], 0xFFFFFFFFul, code)) return usage();
    if (args.size() == 2 && !parseHex(args[1], in)) return usage();
    if (outSize < 0) {
        const kv::ControlCodeInfo* info = kv::controlCodeInfo(uint32_t(code));
        outSize = info ? long(info->outSize) : 0;
    }

    // The device file lives in the machine root: only a root that exists and is safe, and never
    // one made here.
    try {
        kv::machine::existingRoot();
    } catch (const std::exception& e) {
        return kv::cli::failure(kProgram, e.what());
    }
    HANDLE h = CreateFileA(kDriverDevicePath, 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const std::string socket = kv::devfile::hostSocketPath().string();
        if (lastOpenError() == OpenError::NotOurHost)
            ;  // the open said why in its one line
        else if (lastOpenError() == OpenError::Refused)
            std::fprintf(stderr, "kvctl: cannot open %s: the driver host at %s refused the open\n",
                         kDriverDevicePath, socket.c_str());
        else if (lastOpenError() == OpenError::NoAnswer)
            std::fprintf(stderr, "kvctl: cannot open %s: the driver host at %s does not answer (stopped?)\n",
                         kDriverDevicePath, socket.c_str());
        else
            std::fprintf(stderr, "kvctl: cannot open %s: no driver host (kvd) serves %s\n", kDriverDevicePath,
                         socket.c_str());
        return 2;
    }
    std::vector<uint8_t> out(static_cast<size_t>(outSize));
    BOOL ok = DeviceIoControl(h, DWORD(code), in.empty() ? nullptr : in.data(), DWORD(in.size()),
                              out.empty() ? nullptr : out.data(), DWORD(out.size()), nullptr, nullptr);
    CloseHandle(h);
    // DeviceIoControl only says success or failure; the status itself comes from the last reply.
    std::printf("status %u\n", ok ? 0u : unsigned(lastDeviceStatus()));
    if (outSize > 0) {
        std::printf("out ");
        for (uint8_t b : out) std::printf("%02x", b);
        std::printf("\n");
    }
    return 0;
}
