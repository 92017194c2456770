#pragma once
// The driver's state as the settings store shows it ("Vxd Init", "ChipType"), followed while the
// program runs: a restart of the driver host unloads the driver ("Vxd Init" "Fail") and loads it
// again, and the programs that gave it their window must give it again and forget what the old
// driver was doing. Read only: nothing is created, and a missing store reads as "not loaded".
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

namespace kv::winapp {

struct DriverState {
    bool loaded = false;  // "Vxd Init" is "Success"
    QString chip;         // "ChipType" while loaded, empty when none was found
    QString loadMark;     // the driver host's run/driver.load: another one for each load
    bool operator==(const DriverState&) const = default;
};

// Reads the state now.
DriverState readDriverState();

// What tells a file's contents apart between two looks: its identity, size and change time. Not
// its owner nor its access time, which change without a write.
struct FileMark {
    bool exists = false;
    unsigned long long inode = 0;
    long long size = 0;
    long long modifiedNs = 0;
    bool operator==(const FileMark&) const = default;
};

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
    // A file watch event or the poll: reads only when a watched file's contents may have changed.
    void onFileEvent();

    DriverState state_;
    bool seenUnloaded_ = false;
    QFileSystemWatcher files_;
    std::vector<FileMark> marks_;  // the watched files as last read
    QTimer poll_;
};

}  // namespace kv::winapp
