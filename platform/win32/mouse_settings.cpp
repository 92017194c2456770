// Double-click time and area, and the arrow cursor, as the user profile (HKCU) keeps them.
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "common/value_names.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "platform/win32/win32.h"

namespace fs = std::filesystem;
using kv::registry::Hive;

namespace kv::win32 {
namespace {

// These are the fallbacks when nothing is set in this process and nothing is stored;
// SetDoubleClickTime(0) also uses 500.
constexpr UINT kDefaultClickTime = 500;
constexpr int kDefaultClickArea = 4;

// These are the values set in this process. An empty optional means the getter reads the stored
// value, or the default, when it is asked. forgetSystemSettings empties them all but leaves the
// listener.
struct State {
    std::optional<UINT> clickTime;
    std::optional<int> clickWidth, clickHeight;
    std::optional<bool> arrowBlank;  // as of the last cursor reload
    std::function<void()> listener;
};

std::mutex mutex;
State state;

// Writes the number as decimal text, creating the key first. Any exception from the store becomes
// false.
bool storeMouseText(const char* name, long value) {
    try {
        auto store = registry::RegistryStore::openDefault();
        store.createKey(Hive::CurrentUser, reg::kMouseKey);
        return store.set(Hive::CurrentUser, reg::kMouseKey, name,
                         registry::textValue(std::to_string(value), true));
    } catch (const std::exception&) {
        return false;
    }
}

// Missing, unparsable or negative text gives nullopt. from_chars stops at the first character that
// is not a digit, so "35px" reads as 35.
std::optional<long> storedMouseNumber(const char* name) {
    try {
        auto store = registry::RegistryStore::openExisting(registry::RegistryStore::Open::ReadOnly);
        auto v = store.query(Hive::CurrentUser, reg::kMouseKey, name);
        if (!v) return std::nullopt;
        std::string text = registry::textOf(*v);
        long n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || n < 0) return std::nullopt;
        return n;
    } catch (const std::exception&) {  // no registry (yet): the system's defaults
        return std::nullopt;
    }
}

// Copies the listener under the lock and calls it unlocked, so a listener can call back into these
// functions without deadlocking on mutex.
void notifyListener() {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex);
        listener = state.listener;
    }
    if (listener) listener();
}

// Returns the whole file as bytes; a file that cannot be opened gives an empty string.
std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads HKCU\Control Panel\Cursors "Arrow" and tells whether it names a blank cursor.
bool loadArrowIsBlank() {
    std::string arrow;
    try {
        auto store = registry::RegistryStore::openExisting(registry::RegistryStore::Open::ReadOnly);
        auto v = store.query(Hive::CurrentUser, reg::kCursorsKey, reg::kArrow);
        if (!v) return false;
        arrow = registry::textOf(*v);
    } catch (const std::exception&) {
        return false;
    }
    // For example, "c:\windows\cursors\BLANK.CUR" maps to Blank.cur under the machine root. An
    // empty result means the path has no mapping.
    std::string host = windowsPathToHost(arrow);
    fs::path blank = machine::windowsDir() / "Cursors" / "Blank.cur";
    std::error_code ec;
    // Both files must exist. The same file, even under a differently cased path, counts as blank,
    // and so does any file with identical bytes.
    if (host.empty() || !fs::is_regular_file(host, ec) || !fs::is_regular_file(blank, ec)) return false;
    if (fs::equivalent(host, blank, ec)) return true;
    return fileBytes(host) == fileBytes(blank);
}

}  // namespace

bool SetDoubleClickTime(UINT ms) {
    if (ms == 0) ms = kDefaultClickTime;
    {
        std::lock_guard lock(mutex);
        state.clickTime = ms;
    }
    // The process value is set even when storing fails. The return tells only whether the profile
    // took the value, and the listener hears of the change either way.
    bool stored = storeMouseText(reg::kDoubleClickSpeed, long(ms));
    notifyListener();
    return stored;
}

bool SystemParametersInfoA(UINT action, UINT param, void* /*pvParam*/, UINT winIni) {
    switch (action) {
        case SPI_SETDOUBLECLKWIDTH:
        case SPI_SETDOUBLECLKHEIGHT: {
            bool width = action == SPI_SETDOUBLECLKWIDTH;
            {
                std::lock_guard lock(mutex);
                (width ? state.clickWidth : state.clickHeight) = int(param);
            }
            bool ok = true;
            // Without SPIF_UPDATEINIFILE only this process sees the value, and ok stays true.
            if (winIni & SPIF_UPDATEINIFILE)
                ok = storeMouseText(width ? reg::kDoubleClickWidth : reg::kDoubleClickHeight, long(param));
            notifyListener();
            return ok;
        }
        case SPI_SETCURSORS: {
            // The cursor is read before the lock is taken, because reading touches the registry
            // and files.
            bool blank = loadArrowIsBlank();
            {
                std::lock_guard lock(mutex);
                state.arrowBlank = blank;
            }
            notifyListener();
            return true;
        }
        // Any other action changes nothing and notifies no one.
        default:
            return false;
    }
}

UINT GetDoubleClickTime() {
    {
        std::lock_guard lock(mutex);
        if (state.clickTime) return *state.clickTime;
    }
    auto stored = storedMouseNumber(reg::kDoubleClickSpeed);
    // A stored 0 falls back to 500, as a missing value does. For width and height, by contrast, a
    // stored 0 is returned as 0.
    return stored && *stored > 0 ? UINT(*stored) : kDefaultClickTime;
}

int doubleClickWidth() {
    {
        std::lock_guard lock(mutex);
        if (state.clickWidth) return *state.clickWidth;
    }
    return int(storedMouseNumber(reg::kDoubleClickWidth).value_or(kDefaultClickArea));
}

int doubleClickHeight() {
    {
        std::lock_guard lock(mutex);
        if (state.clickHeight) return *state.clickHeight;
    }
    return int(storedMouseNumber(reg::kDoubleClickHeight).value_or(kDefaultClickArea));
}

// The first answer is cached, so later registry edits show only after SPI_SETCURSORS reloads the
// cursor.
bool arrowCursorIsBlank() {
    {
        std::lock_guard lock(mutex);
        if (state.arrowBlank) return *state.arrowBlank;
    }
    // The file is loaded unlocked. If another thread cached a value in the meantime, for example
    // through SPI_SETCURSORS, that value wins.
    bool blank = loadArrowIsBlank();
    std::lock_guard lock(mutex);
    if (!state.arrowBlank) state.arrowBlank = blank;
    return *state.arrowBlank;
}

// After this call each getter reads the store again, as a newly started process would.
void forgetSystemSettings() {
    std::lock_guard lock(mutex);
    state.clickTime.reset();
    state.clickWidth.reset();
    state.clickHeight.reset();
    state.arrowBlank.reset();
}

void setSystemSettingsListener(std::function<void()> listener) {
    std::lock_guard lock(mutex);
    state.listener = std::move(listener);
}

}  // namespace kv::win32
