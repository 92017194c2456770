#pragma once
// kvdetect's small progress window: one line per COM port and a status line.
#include <QWidget>
#include <array>

class QLabel;

namespace kv::kvdetect {

class DetectWindow : public QWidget {
    Q_OBJECT
public:
    explicit DetectWindow(QWidget* parent = nullptr);

    void setPortStatus(int port, const QString& text);  // port 1..4
    void setStatus(const QString& text);
    QString portStatus(int port) const;
    QString status() const;

signals:
    // The user closed the window (its title bar, the window manager).
    void closedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::array<QLabel*, 4> ports_{};
    QLabel* status_ = nullptr;
};

}  // namespace kv::kvdetect
