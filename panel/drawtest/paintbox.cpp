/*
 * Keeps everything drawn in an off-screen QImage and copies only the dirty part of it to the
 * widget when painting. Each drawing call changes the canvas first and then asks for a repaint of
 * just the rectangle it touched. Mouse events become signals with integer coordinates, and textOut
 * reports every text it writes.
 */
#include "panel/drawtest/paintbox.h"

#include <QMouseEvent>
#include <QPainter>

namespace kv::panel {

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {
    // Moves are reported without a button too: the pen-location log and a pen left down need them.
    setMouseTracking(true);
    // The menu opens on the right button's release, after the release has been logged.
    setContextMenuPolicy(Qt::PreventContextMenu);
    // paintEvent covers every dirty pixel from the canvas, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaintBox::lineTo(int x, int y) {
    QPainter p(&canvas_);
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(penPos_, QPoint(x, y));
    p.end();
    // The segment's bounding box, grown by a pixel each way so that both ends of the pen are
    // repainted.
    update(QRect(penPos_, QPoint(x, y)).normalized().adjusted(-1, -1, 1, 1));
    penPos_ = {x, y};
}

void TPaintBox::setPixel(int x, int y, QColor colour) {
    // Points outside the canvas are ignored.
    if (!canvas_.rect().contains(x, y)) return;
    canvas_.setPixelColor(x, y, colour);
    update(x, y, 1, 1);
}

void TPaintBox::textOut(int x, int y, const QString& text) {
    QPainter p(&canvas_);
    p.setFont(font());
    const QFontMetrics fm(font());
    const QRect box(x, y, fm.horizontalAdvance(text), fm.height());
    // The white box erases what lay behind the text, as wide as the text including any trailing
    // blanks.
    p.fillRect(box, Qt::white);
    p.setPen(Qt::black);
    p.drawText(QPoint(x, y + fm.ascent()), text);
    p.end();
    update(box);
    emit textDrawn(x, y, text);
}

void TPaintBox::clear() {
    canvas_.fill(Qt::white);
    update();
}

void TPaintBox::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.drawImage(event->rect(), canvas_, event->rect());
}

void TPaintBox::resizeEvent(QResizeEvent*) {
    // Growing keeps the old drawing at the top-left and fills the new area white; shrinking cuts
    // the drawing off, so a later growth comes back white.
    if (canvas_.size() == size()) return;
    QImage grown(size(), QImage::Format_RGB32);
    grown.fill(Qt::white);
    if (!canvas_.isNull()) {
        QPainter p(&grown);
        p.drawImage(0, 0, canvas_);
    }
    canvas_ = grown;
}

void TPaintBox::mousePressEvent(QMouseEvent* e) {
    emit mouseDown(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

void TPaintBox::mouseMoveEvent(QMouseEvent* e) {
    emit mouseMove(e->position().toPoint().x(), e->position().toPoint().y());
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* e) {
    emit mouseUp(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

void TPaintBox::mouseDoubleClickEvent(QMouseEvent* e) {
    emit doubleClick(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

}  // namespace kv::panel
