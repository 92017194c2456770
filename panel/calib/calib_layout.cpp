/*
 * Computes the calibration target, dot and centre positions from the window's outer size, using
 * integer arithmetic only.
 */
#include "panel/calib/calib_layout.h"

#include "panel/calib/calibration_state.h"

namespace kv::panel {

// Every halving truncates each term on its own, as the window's layout always has.
std::optional<TargetPlacement> targetPlacement(int step, int W, int H, QSize img) {
    // Any valid step past 2 takes the left placement through default.
    if (step < 0 || step >= kCalibTargetCount) return std::nullopt;
    const char* caption = kCalibTargets[step].caption;
    switch (step) {
        case 0:
            // For example, W=800 and an image 100 wide give an image x of 400-50-5=345 and a dot
            // at (398, 1).
            return TargetPlacement{0, {W / 2 - img.width() / 2 - 5, 32}, {W / 2 - 2, 1}, caption};
        case 1:
            return TargetPlacement{
                1, {W - img.width() - 40, H / 2 - img.height() / 2}, {W - 13, H / 2 - 5}, caption};
        case 2:
            return TargetPlacement{
                2, {W / 2 - img.width() / 2 + 5, H - img.height() - 40}, {W / 2 - 2, H - 13}, caption};
        default:
            return TargetPlacement{3, {32, H / 2 - img.height() / 2}, {1, H / 2 - 5}, caption};
    }
}

CentrePlacement centrePlacement(int W, int H, QSize label, QSize button) {
    // The button's offset is halved as one difference, while the label's is halved term by term:
    // with W=800 and width 101, the label x is 400-50=350 and the button x is 699/2=349.
    return {{W / 2 - label.width() / 2, H / 2 - 2 * label.height()},
            {(W - button.width()) / 2, (H - button.height()) / 2 + 2 * label.height()}};
}

}  // namespace kv::panel
