#pragma once
// The full-screen test windows (calibration, draw test) are laid out as a maximised window with a
// sizing frame: its outer size exceeds the screen by one frame width at each edge while its client
// area starts at the screen's top-left corner.
namespace kv::panel {

inline constexpr int kSizingFrameWidth = 4;

inline int outerSize(int clientSize) {
    return clientSize + 2 * kSizingFrameWidth;
}

}  // namespace kv::panel
