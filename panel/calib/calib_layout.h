#pragma once
// Where the calibration window puts its target, dot, caption and Cancel button. W and H are the
// window's outer size; positions are client coordinates.
#include <QPoint>
#include <QSize>
#include <optional>

namespace kv::panel {

struct TargetPlacement {
    int image;  // 0 top, 1 right, 2 down, 3 left
    QPoint imagePos;
    QPoint dotPos;  // top-left of the 5x5 dot
    const char* caption;
};

// Nothing for a step that has no target (the window then hides).
std::optional<TargetPlacement> targetPlacement(int step, int W, int H, QSize imageSize);

struct CentrePlacement {
    QPoint labelPos;
    QPoint buttonPos;
};

CentrePlacement centrePlacement(int W, int H, QSize labelSize, QSize buttonSize);

}  // namespace kv::panel
