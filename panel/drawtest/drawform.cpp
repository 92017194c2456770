/*
 * Runs the full-screen draw test: the paint box's mouse signals go to the handlers, which draw a
 * trace on its canvas and add event lines near the right edge. Each logged press or release also
 * asks the driver for its statistics and writes them at the left. Log position, line height and
 * whether the pen is down live in drawTestState(), which outlives the window, so a new window goes
 * on where the last one stopped. A popup menu, opened by Button1 or by a right-button release,
 * switches location logging, clears the canvas or closes the window.
 */
#include "panel/drawtest/drawform.h"

#include <QMenu>
#include <QScreen>

#include "common/control_codes.h"
#include "panel/app/design_scale.h"
#include "panel/calib/driver_device.h"
#include "panel/calib/screen_frame.h"
#include "panel/drawtest/draw_state.h"
#include "panel/drawtest/paintbox.h"
#include "panel/forms/ui_drawform.h"

namespace kv::panel {

TDrawForm::TDrawForm(QWidget* owner) : QDialog(owner), ui_(std::make_unique<Ui::TDrawForm>()) {
    ui_->setupUi(this);
    // No caption, no system menu, no close box.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFont(designFont(this, 13));
    QPalette white = ui_->Panel2->palette();
    white.setColor(QPalette::Window, Qt::white);
    ui_->Panel2->setPalette(white);
    ui_->Panel2->setAutoFillBackground(true);
    ui_->Button1->setFont(designFont(this, 17));
    ui_->Button1->resize(designToScreen(this, ui_->Button1->size()));
    ui_->Button1->setAutoDefault(false);
    // Raised so that the button stays above Panel2 and the paint box, which resizeEvent stretches
    // over the whole window.
    ui_->Button1->raise();
    buildMenu();

    connect(ui_->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    TPaintBox* box = ui_->PaintBox1;
    connect(box, &TPaintBox::mouseDown, this, &TDrawForm::PaintBox1MouseDown);
    connect(box, &TPaintBox::mouseMove, this, &TDrawForm::PaintBox1MouseMove);
    connect(box, &TPaintBox::mouseUp, this, [this](Qt::MouseButton button, int x, int y) {
        PaintBox1MouseUp(button, x, y);
        // The menu opens only after the handler, so the release is logged and the counters shown
        // first; the point is mapped from box to screen coordinates.
        if (button == Qt::RightButton) PopupMenu1->popup(ui_->PaintBox1->mapToGlobal(QPoint(x, y)));
    });
    // A double click is reported first, then the press that made it.
    connect(box, &TPaintBox::doubleClick, this, [this](Qt::MouseButton button, int x, int y) {
        // Only a left double click is logged, but every double click then goes on as a press,
        // which the press handler itself filters by button.
        if (button == Qt::LeftButton) PaintBox1DblClick();
        PaintBox1MouseDown(button, x, y);
    });

    if (QScreen* s = screen()) setGeometry(s->geometry());
    setWindowState(Qt::WindowFullScreen);
    // Log lines are one pixel taller than the font; the height goes into the shared state, where
    // takeLogLineY reads it.
    drawTestState().LineHeight = QFontMetrics(box->font()).height() + 1;
}

TDrawForm::~TDrawForm() = default;

void TDrawForm::buildMenu() {
    PopupMenu1 = new QMenu(this);
    L1 = PopupMenu1->addAction(tr("&Show Pen Location"));
    L1->setCheckable(true);
    C1 = PopupMenu1->addAction(tr("&Clear Screen"));
    N1 = PopupMenu1->addSeparator();
    E1 = PopupMenu1->addAction(tr("&Exit"));
    // Choosing L1 inverts its check mark by itself, which is all M1Click does.
    connect(C1, &QAction::triggered, this, [this] { C1Click(); });
    connect(E1, &QAction::triggered, this, [this] { E1Click(); });
}

TPaintBox* TDrawForm::PaintBox1() const {
    return ui_->PaintBox1;
}

void TDrawForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ui_->Panel2->setGeometry(rect());
    // The 1-pixel inset leaves a border of Panel2 showing around the paint box.
    ui_->PaintBox1->setGeometry(ui_->Panel2->rect().adjusted(1, 1, -1, -1));
}

void TDrawForm::AddEventLine(const QString& text) {
    // Text does not move the paint box's pen, so the trace goes on from its last point.
    const int y = takeLogLineY(drawTestState(), outerSize(height()));
    // Each entry starts 100 pixels left of outerSize(width()) and replaces what lay under it, as
    // far as the new text's width reaches.
    ui_->PaintBox1->textOut(outerSize(width()) - 100, y, text);
}

void TDrawForm::ShowCounters() {
    uint8_t reply[20] = {};
    auto device = DriverDevice::open();
    // Without an answer from the driver there are no counters to show.
    if (!device || !device->request(CTL_GET_STATISTICS, nullptr, 0, reply, sizeof reply)) return;
    // The device is released before drawing; reply is a local buffer and stays valid.
    device.reset();
    for (const CounterLine& line : counterLines(reply)) ui_->PaintBox1->textOut(kCounterX, line.y, line.text);
}

void TDrawForm::PaintBox1MouseDown(Qt::MouseButton button, int x, int y) {
    const char* text = buttonDownText(button);
    // Buttons with no text (nullptr) are ignored entirely: nothing is logged or drawn, the pen
    // state is unchanged and no counters are fetched.
    if (!text) return;
    AddEventLine(QString::fromLatin1(text));
    drawTestState().PenIsDown = true;
    TPaintBox* box = ui_->PaintBox1;
    box->moveTo(x, y);
    box->setPixel(x, y, Qt::black);  // a press without movement leaves a dot
    ShowCounters();
}

void TDrawForm::PaintBox1MouseMove(int x, int y) {
    // The location is logged before the segment is drawn.
    if (L1->isChecked()) AddEventLine(penLocationText(x, y));
    if (drawTestState().PenIsDown) ui_->PaintBox1->lineTo(x, y);
}

void TDrawForm::PaintBox1MouseUp(Qt::MouseButton button, int, int) {
    const char* text = buttonUpText(button);
    if (!text) return;
    AddEventLine(QString::fromLatin1(text));
    // A release draws nothing, so the trace ends at the last move.
    drawTestState().PenIsDown = false;
    ShowCounters();
}

void TDrawForm::PaintBox1DblClick() {
    AddEventLine(QString::fromLatin1(kDoubleClickText));
}

void TDrawForm::M1Click() {
    L1->toggle();
}

void TDrawForm::C1Click() {
    ui_->PaintBox1->clear();
}

void TDrawForm::E1Click() {
    close();
}

void TDrawForm::Button1Click() {
    PopupMenu1->popup(QPoint(0, 0));
}

}  // namespace kv::panel
