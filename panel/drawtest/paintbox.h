#pragma once
// A drawing surface with a canvas in the manner of a paint box: a pen position, lines, pixels and
// opaque text. What is drawn stays until the surface is cleared.
#include <QImage>
#include <QPoint>
#include <QWidget>

namespace kv::panel {

class TPaintBox : public QWidget {
    Q_OBJECT
public:
    explicit TPaintBox(QWidget* parent = nullptr);

    QPoint penPos() const { return penPos_; }
    void setPenPos(QPoint p) { penPos_ = p; }
    void moveTo(int x, int y) { penPos_ = {x, y}; }
    void lineTo(int x, int y);
    void setPixel(int x, int y, QColor colour);
    // Black on white, top-left at (x, y); the pen position is not moved.
    void textOut(int x, int y, const QString& text);
    // Everything back to white.
    void clear();
    const QImage& canvas() const { return canvas_; }

signals:
    void mouseDown(Qt::MouseButton button, int x, int y);
    void mouseMove(int x, int y);
    void mouseUp(Qt::MouseButton button, int x, int y);
    void doubleClick(Qt::MouseButton button, int x, int y);
    // Every text drawn, for whoever wants to follow the surface's writing.
    void textDrawn(int x, int y, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QImage canvas_;
    QPoint penPos_;
};

}  // namespace kv::panel
