#pragma once
// Whether pixels read back through the X server show the programs' icon.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <vector>

#include "tests/support/x_window_pixels.h"
#include "tools/winapp/app_icon.h"

namespace kv::winapp::test {

inline bool channelsWithin(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// An icon of the window (_NET_WM_ICON) at the picture's own size is the picture, pixel for pixel
// (colours compared where the pixel is not nearly transparent: unpremultiplying loses them there).
inline bool hasOurWindowIcon(const std::vector<kv::test::Pixels>& icons) {
    const QImage picture = korvalenPicture().convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull()) return false;
    for (const kv::test::Pixels& icon : icons) {
        if (icon.width != picture.width() || icon.height != picture.height()) continue;
        bool same = true;
        for (int y = 0; y < icon.height && same; ++y) {
            for (int x = 0; x < icon.width && same; ++x) {
                const QRgb want = picture.pixel(x, y);
                const QRgb got = icon.argb[size_t(y * icon.width + x)];
                same = std::abs(qAlpha(want) - qAlpha(got)) <= 2 &&
                       (qAlpha(want) < 64 || channelsWithin(want, got, 3));
            }
        }
        if (same) return true;
    }
    return false;
}

// The tray shows the icon as Qt paints it into the tray's slot, over the slot's background (taken
// from its corner), within a rounding of the scaling: nine pixels in ten alike.
inline bool trayShowsOurIcon(const kv::test::Pixels& shown) {
    if (shown.empty()) return false;
    QImage expected(shown.width, shown.height, QImage::Format_ARGB32);
    expected.fill(QColor::fromRgba(shown.argb.front()));
    QPainter painter(&expected);
    korvalenIcon().paint(&painter, expected.rect());
    painter.end();
    size_t alike = 0;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x)
            alike += channelsWithin(expected.pixel(x, y), shown.argb[size_t(y * shown.width + x)], 48);
    return alike * 10 >= shown.argb.size() * 9;
}

}  // namespace kv::winapp::test
