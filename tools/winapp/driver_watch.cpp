#include "tools/winapp/driver_watch.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <exception>
#include <string>

#include "common/settings.h"
#include "common/value_names.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/korvalen_key.h"

namespace kv::winapp {

namespace {

// Every write of the store changes the file or its write-ahead log; the poll catches what the
// file watch misses (a log made or removed in between). It compares the files' marks, so an idle
// program reads nothing.
constexpr int kPollMs = 1000;

// The store, its write-ahead log and the driver host's load mark.
std::vector<std::string> watchedFiles() {
    const std::string db = machine::registryFile().string();
    return {db, db + "-wal", machine::driverLoadFile().string()};
}

std::vector<FileMark> fileMarks() {
    std::vector<FileMark> marks;
    for (const std::string& f : watchedFiles()) {
        struct stat st {};
        FileMark m;
        if (::stat(f.c_str(), &st) == 0) {
            m.exists = true;
            m.inode = st.st_ino;
            m.size = st.st_size;
            m.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
        }
        marks.push_back(m);
    }
    return marks;
}

}  // namespace

DriverState readDriverState() {
    DriverState state;
    try {
        auto store = registry::RegistryStore::openExisting(registry::RegistryStore::Open::ReadOnly);
        registry::KorvalenKey key(store);
        state.loaded = settings::VxdInit.get(key) == reg::kInitSuccess;
        if (state.loaded) state.chip = QString::fromStdString(settings::ChipType.get(key));
    } catch (const std::exception&) {
        // No store (yet): nothing is installed, so nothing is loaded.
        return state;
    }
    QFile mark(QString::fromStdString(machine::driverLoadFile().string()));
    if (mark.open(QIODevice::ReadOnly)) state.loadMark = QString::fromLatin1(mark.read(64)).trimmed();
    return state;
}

DriverWatch::DriverWatch(QObject* parent) : QObject(parent), state_(readDriverState()) {
    seenUnloaded_ = !state_.loaded;
    marks_ = fileMarks();
    connect(&files_, &QFileSystemWatcher::fileChanged, this, &DriverWatch::onFileEvent);
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &DriverWatch::onFileEvent);
    poll_.start();
    watchFiles();
}

void DriverWatch::watchFiles() {
    for (const std::string& f : watchedFiles()) {
        const QString name = QString::fromStdString(f);
        if (!files_.files().contains(name) && QFileInfo::exists(name)) files_.addPath(name);
    }
}

void DriverWatch::onFileEvent() {
    // Reading the store as root makes SQLite give its log file to the store's owner again (a
    // chown even when nothing changes): an attribute event, which would read the store again, in
    // a loop. Only a written, made or replaced file is news.
    if (fileMarks() == marks_) {
        watchFiles();
        return;
    }
    refresh();
}

void DriverWatch::refresh() {
    marks_ = fileMarks();
    watchFiles();
    DriverState now = readDriverState();
    // Read between its truncation and its new line, the mark is empty: it has not changed yet.
    if (now.loadMark.isEmpty()) now.loadMark = state_.loadMark;
    if (now == state_) return;
    // A restart can unload and load the driver between two reads: the load mark still tells.
    const bool markChanged = !state_.loadMark.isEmpty() && now.loadMark != state_.loadMark;
    state_ = now;
    if (!now.loaded) {
        seenUnloaded_ = true;
    } else if (seenUnloaded_ || markChanged) {
        seenUnloaded_ = false;
        emit reloaded();
    }
    emit changed(state_);
}

}  // namespace kv::winapp
