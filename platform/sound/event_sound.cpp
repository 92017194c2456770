#include "platform/sound/event_sound.h"

#include <X11/Xlib.h>
#include <canberra.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace kv::sound {

const char* eventId(EventSound sound) {
    switch (sound) {
        case EventSound::Bell:
            return "bell";
        case EventSound::ButtonPressed:
            return "button-pressed";
    }
    return "bell";
}

std::string clickSoundFile() {
    // Installed together: the programs in <prefix>/bin, the sound in <prefix>/share (so also in
    // the build folder).
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const auto file = self.parent_path().parent_path() / KV_CLICK_SOUND;
    return std::filesystem::is_regular_file(file, ec) ? file.string() : std::string();
}

namespace {

class CanberraPlayer final : public Player {
public:
    // Null when no sound server answers: the pulse driver fails at once without one, where the
    // plain ALSA driver would take a sound card away from the session's server.
    static std::unique_ptr<CanberraPlayer> open() {
        ca_context* context = nullptr;
        if (ca_context_create(&context) != CA_SUCCESS) return nullptr;
        if (ca_context_set_driver(context, "pulse") != CA_SUCCESS || ca_context_open(context) != CA_SUCCESS) {
            ca_context_destroy(context);
            return nullptr;
        }
        return std::unique_ptr<CanberraPlayer>(new CanberraPlayer(context));
    }
    ~CanberraPlayer() override { ca_context_destroy(context_); }
    CanberraPlayer(const CanberraPlayer&) = delete;
    CanberraPlayer& operator=(const CanberraPlayer&) = delete;
    bool play(EventSound sound) override {
        // The click is our own file: sound themes (Debian's among them) may have no
        // "button-pressed", and libcanberra then plays nothing.
        const std::string click = sound == EventSound::ButtonPressed ? clickSoundFile() : std::string();
        const int r = click.empty() ? ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventId(sound),
                                                      CA_PROP_EVENT_DESCRIPTION, "Korvalen touch", nullptr)
                                    // An event id of its own: libcanberra's pulse back end keys its sample
                                    // cache by it.
                                    : ca_context_play(context_, 0, CA_PROP_MEDIA_FILENAME, click.c_str(),
                                                      CA_PROP_EVENT_ID, "korvalen-click",
                                                      CA_PROP_EVENT_DESCRIPTION, "Korvalen touch", nullptr);
        // A theme without the sound is no broken server; a lost connection is.
        return r == CA_SUCCESS || r == CA_ERROR_NOTFOUND || r == CA_ERROR_CANCELED;
    }
    const char* kind() const override { return "canberra"; }

private:
    explicit CanberraPlayer(ca_context* context) : context_(context) {}
    ca_context* context_;
};

// Xlib ends the process when a connection breaks, unless the display's exit handler returns: the
// display is then only marked lost, and its player is given up.
int ignoreIoError(Display*) {
    return 0;
}

class X11BellPlayer final : public Player {
public:
    static std::unique_ptr<X11BellPlayer> open() {
        if (!std::getenv("DISPLAY")) return nullptr;
        Display* display = XOpenDisplay(nullptr);
        if (!display) return nullptr;
        return std::unique_ptr<X11BellPlayer>(new X11BellPlayer(display));
    }
    ~X11BellPlayer() override { XCloseDisplay(display_); }
    X11BellPlayer(const X11BellPlayer&) = delete;
    X11BellPlayer& operator=(const X11BellPlayer&) = delete;
    bool play(EventSound sound) override {
        if (lost_) return false;
        // The click is a short, quieter bell than the driver's long beep. The round trip finds a
        // display that went away now rather than at the next sound.
        XBell(display_, sound == EventSound::Bell ? 0 : -50);
        XSync(display_, False);
        return !lost_;
    }
    const char* kind() const override { return "x11"; }

private:
    explicit X11BellPlayer(Display* display) : display_(display) {
        XSetIOErrorHandler(ignoreIoError);
        XSetIOErrorExitHandler(display_, onLost, this);
    }
    static void onLost(Display*, void* self) { static_cast<X11BellPlayer*>(self)->lost_ = true; }
    Display* display_;
    bool lost_ = false;
};

class LogPlayer final : public Player {
public:
    explicit LogPlayer(std::string programName) : programName_(std::move(programName)) {}
    bool play(EventSound sound) override {
        // Once per process: the way is chosen again now and then, and says nothing new.
        if (said.exchange(true)) return true;
        std::fprintf(stderr, "%s: cannot play the %s sound: no sound server and no display\n",
                     programName_.c_str(), eventId(sound));
        return true;
    }
    const char* kind() const override { return "log"; }

private:
    std::string programName_;
    static inline std::atomic<bool> said{false};
};

class RecordingPlayer final : public Player {
public:
    explicit RecordingPlayer(std::string file) : file_(std::move(file)) {}
    bool play(EventSound sound) override {
        std::ofstream out(file_, std::ios::app);
        out << eventId(sound) << '\n';
        return true;
    }
    const char* kind() const override { return "record"; }

private:
    std::string file_;
};

// The sounds' own thread and its queue. It is never destroyed: at the process's end its thread
// may still wait for a server that does not answer, and nobody waits for it. The thread starts
// with the first sound: a program that never plays one stays single-threaded, which keeps the C
// library's locking and system call wrappers on their cheaper path (the driver host's every
// received byte goes through them).
class SoundThread {
public:
    static constexpr size_t kCapacity = 4;
    // While the sounds go anywhere but to the sound server, it is looked for again this often.
    static constexpr std::chrono::seconds kLookAgain{2};

    void setProgramName(const std::string& name) {
        std::lock_guard lock(mutex_);
        programName_ = name;
    }
    bool play(EventSound sound) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            // Started by the caller's thread, so it takes that thread's blocked signals. A thread
            // that cannot be made now drops this sound; the next one tries again.
            try {
                std::thread([this] { run(); }).detach();
                started_ = true;
            } catch (const std::system_error&) {
                ++dropped_;
                return false;
            }
        }
        if (queue_.size() >= kCapacity) {
            ++dropped_;
            return false;
        }
        queue_.push_back(sound);
        wake_.notify_one();
        return true;
    }
    PlayStatus status() {
        std::lock_guard lock(mutex_);
        return {dropped_, backend_};
    }

private:
    void run() {
        // A display or sound server that goes away closes the socket under a write: that write
        // must fail here, not end the whole program with SIGPIPE (which it would not ignore).
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::unique_ptr<Player> player;
        auto chosen = std::chrono::steady_clock::time_point{};
        for (;;) {
            EventSound sound;
            std::string name;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty(); });
                sound = queue_.front();
                queue_.pop_front();
                name = programName_;
            }
            const auto now = std::chrono::steady_clock::now();
            const bool settled = player && (std::string_view(player->kind()) == "canberra" ||
                                            std::string_view(player->kind()) == "record");
            if (!player || (!settled && now - chosen >= kLookAgain)) {
                player = makePlayer(name);
                chosen = now;
                noteBackend(player->kind());
            }
            if (!player->play(sound)) {
                // The way broke under this sound: the next one is played by whatever works then.
                player = makePlayer(name);
                chosen = std::chrono::steady_clock::now();
                noteBackend(player->kind());
                player->play(sound);
            }
        }
    }
    void noteBackend(const char* kind) {
        std::lock_guard lock(mutex_);
        backend_ = kind;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<EventSound> queue_;
    std::string programName_ = "korvalen";
    uint64_t dropped_ = 0;
    std::string backend_;
    bool started_ = false;
};

SoundThread& soundThread() {
    static SoundThread* thread = new SoundThread;  // never destroyed, see SoundThread
    return *thread;
}

}  // namespace

std::unique_ptr<Player> makePlayer(const std::string& programName) {
    if (const char* record = std::getenv("KV_SOUND_RECORD"); record && *record)
        return std::make_unique<RecordingPlayer>(record);
    if (auto canberra = CanberraPlayer::open()) return canberra;
    if (auto x11 = X11BellPlayer::open()) return x11;
    return std::make_unique<LogPlayer>(programName);
}

void setProgramName(const std::string& programName) {
    soundThread().setProgramName(programName);
}

bool play(EventSound sound) {
    return soundThread().play(sound);
}

PlayStatus status() {
    return soundThread().status();
}

}  // namespace kv::sound
