#pragma once
// The full-screen draw test: a white surface that draws the pen's trace, an event log at the
// right and the driver's stream counters at the left. Created for each use.
#include <QDialog>
#include <memory>

class QMenu;
class QAction;
namespace Ui {
class TDrawForm;
}

namespace kv::panel {

class TPaintBox;

class TDrawForm : public QDialog {
    Q_OBJECT
public:
    explicit TDrawForm(QWidget* owner = nullptr);
    ~TDrawForm() override;
    Q_DISABLE_COPY_MOVE(TDrawForm)

    void PaintBox1MouseDown(Qt::MouseButton button, int x, int y);
    void PaintBox1MouseMove(int x, int y);
    void PaintBox1MouseUp(Qt::MouseButton button, int x, int y);
    void PaintBox1DblClick();
    void M1Click();
    void C1Click();
    void E1Click();
    void Button1Click();

    void AddEventLine(const QString& text);
    void ShowCounters();

    TPaintBox* PaintBox1() const;
    QMenu* PopupMenu1 = nullptr;
    QAction* L1 = nullptr;
    QAction* C1 = nullptr;
    QAction* N1 = nullptr;
    QAction* E1 = nullptr;
    Ui::TDrawForm* ui() const { return ui_.get(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildMenu();
    std::unique_ptr<Ui::TDrawForm> ui_;
};

}  // namespace kv::panel
