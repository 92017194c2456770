#pragma once
// The driver's state as the settings store shows it ("Vxd Init", "ChipType"), followed while the
// program runs: a restart of the driver host unloads the driver ("Vxd Init" "Fail") and loads it
// again, and the programs that gave it their window must give it again and forget what the old
// driver was doing. Read only: nothing is created, and a missing store reads as "not loaded".
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace kv::winapp {

struct DriverState {
    bool loaded = false;  // "Vxd Init" is "Success"
    QString chip;         // "ChipType" while loaded, empty when none was found
    QString loadMark;     // the driver host's run/driver.load: another one for each load
    bool operator==(const DriverState&) const = default;
};

// Reads the state now.
DriverState readDriverState();

class DriverWatch : public QObject {
    Q_OBJECT
public:
    explicit DriverWatch(QObject* parent = nullptr);
    const DriverState& state() const { return state_; }
    // Reads the state again now (say after the control panel's OK).
    void refresh();

signals:
    // The state differs from the last one read.
    void changed(const DriverState& state);
    // The driver was loaded afresh (seen unloaded, or a new load mark): its registrations are gone.
    void reloaded();

private:
    void watchFiles();

    DriverState state_;
    bool seenUnloaded_ = false;
    QFileSystemWatcher files_;
    QTimer poll_;
};

}  // namespace kv::winapp
