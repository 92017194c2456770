#pragma once
// Control codes of the driver's device file and the sizes of their records.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv {

// The driver's device file: the name a program opens, and the file that stands for it.
inline constexpr std::string_view kDeviceFileName = "KV.VXD";
inline constexpr const char* kDriverDevicePath = "\\\\.\\KV.VXD";

enum ControlCode : uint32_t {
    DIOC_OPEN = 0,
    CTL_DEFAULT_CALIBRATION = 1,
    CTL_SET_CALIBRATION = 2,
    CTL_REINITIALIZE = 3,
    CTL_SET_SWAP = 4,
    CTL_RIGHT_CLICK_ONCE = 5,
    CTL_SET_BEEP_EVENTS = 6,
    CTL_SET_SOUND = 7,
    CTL_SET_RIGHT_CLICK_WINDOW = 8,
    CTL_GET_RAW_POINT = 9,
    CTL_SET_CURSOR_OFFSET = 10,
    CTL_SET_NOTIFY_WINDOW = 11,
    CTL_GET_STATISTICS = 12,
    CTL_SET_LONG_BEEP = 13,
};

inline constexpr uint32_t kControlCodeCount = 14;

// The platform's close notification; the driver does not recognise it.
inline constexpr uint32_t DIOC_CLOSEHANDLE = 0xFFFFFFFFu;

// The bytes a request of each code must carry in and can get out.
struct ControlCodeInfo {
    std::string_view name;
    std::size_t inSize;
    std::size_t outSize;
};

inline constexpr ControlCodeInfo kControlCodes[kControlCodeCount] = {
    {"DIOC_OPEN", 0, 0},
    {"CTL_DEFAULT_CALIBRATION", 0, 0},
    {"CTL_SET_CALIBRATION", 4, 0},
    {"CTL_REINITIALIZE", 4, 0},
    {"CTL_SET_SWAP", 1, 0},
    {"CTL_RIGHT_CLICK_ONCE", 0, 0},
    {"CTL_SET_BEEP_EVENTS", 3, 0},
    {"CTL_SET_SOUND", 1, 0},
    {"CTL_SET_RIGHT_CLICK_WINDOW", 4, 0},
    {"CTL_GET_RAW_POINT", 0, 4},
    {"CTL_SET_CURSOR_OFFSET", 11, 0},
    {"CTL_SET_NOTIFY_WINDOW", 4, 0},
    {"CTL_GET_STATISTICS", 0, 16},
    {"CTL_SET_LONG_BEEP", 1, 0},
};

// Null when the code is not one of the driver's.
inline constexpr const ControlCodeInfo* controlCodeInfo(uint32_t code) {
    return code < kControlCodeCount ? &kControlCodes[code] : nullptr;
}

}  // namespace kv
