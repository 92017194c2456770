#pragma once
// The small window that reports a failed controller initialisation and closes itself.
#include <QDialog>
#include <memory>

class QTimer;
namespace Ui {
class TErrorForm;
}

namespace kv::panel {

class TErrorForm : public QDialog {
    Q_OBJECT
public:
    // Starts Timer1: the window closes itself that long after it is created.
    explicit TErrorForm(QWidget* owner = nullptr);
    ~TErrorForm() override;
    Q_DISABLE_COPY_MOVE(TErrorForm)

    void Timer1Timer();
    QTimer* Timer1 = nullptr;

    static constexpr int kSelfCloseMs = 5000;
    // Tests shorten the self-close time; 0 restores 5000 ms.
    static void setSelfCloseIntervalForTests(int ms);

    Ui::TErrorForm* ui() const { return ui_.get(); }

private:
    std::unique_ptr<Ui::TErrorForm> ui_;
};

}  // namespace kv::panel
