#include "platform/sound/event_sound.h"

#include <X11/Xlib.h>
#include <canberra.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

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
    void play(EventSound sound) override {
        // The click is our own file: sound themes (Debian's among them) may have no
        // "button-pressed", and libcanberra then plays nothing.
        const std::string click = sound == EventSound::ButtonPressed ? clickSoundFile() : std::string();
        if (!click.empty()) {
            // An event id of its own: libcanberra's pulse back end keys its sample cache by it.
            ca_context_play(context_, 0, CA_PROP_MEDIA_FILENAME, click.c_str(), CA_PROP_EVENT_ID,
                            "korvalen-click", CA_PROP_EVENT_DESCRIPTION, "Korvalen touch", nullptr);
            return;
        }
        ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventId(sound), CA_PROP_EVENT_DESCRIPTION,
                        "Korvalen touch", nullptr);
    }
    const char* kind() const override { return "canberra"; }

private:
    explicit CanberraPlayer(ca_context* context) : context_(context) {}
    ca_context* context_;
};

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
    void play(EventSound sound) override {
        // The click is a short, quieter bell than the driver's long beep.
        XBell(display_, sound == EventSound::Bell ? 0 : -50);
        XFlush(display_);
    }
    const char* kind() const override { return "x11"; }

private:
    explicit X11BellPlayer(Display* display) : display_(display) {}
    Display* display_;
};

class LogPlayer final : public Player {
public:
    explicit LogPlayer(std::string programName) : programName_(std::move(programName)) {}
    void play(EventSound sound) override {
        if (said_) return;
        said_ = true;
        std::fprintf(stderr, "%s: cannot play the %s sound: no sound server and no display\n",
                     programName_.c_str(), eventId(sound));
    }
    const char* kind() const override { return "log"; }

private:
    std::string programName_;
    bool said_ = false;
};

class RecordingPlayer final : public Player {
public:
    explicit RecordingPlayer(std::string file) : file_(std::move(file)) {}
    void play(EventSound sound) override {
        std::ofstream out(file_, std::ios::app);
        out << eventId(sound) << '\n';
    }
    const char* kind() const override { return "record"; }

private:
    std::string file_;
};

std::mutex playerMutex;
std::unique_ptr<Player> processPlayer;
std::string processName = "korvalen";

}  // namespace

std::unique_ptr<Player> makePlayer(const std::string& programName) {
    if (const char* record = std::getenv("KV_SOUND_RECORD"); record && *record)
        return std::make_unique<RecordingPlayer>(record);
    if (auto canberra = CanberraPlayer::open()) return canberra;
    if (auto x11 = X11BellPlayer::open()) return x11;
    return std::make_unique<LogPlayer>(programName);
}

void setProgramName(const std::string& programName) {
    std::lock_guard lock(playerMutex);
    processName = programName;
}

void play(EventSound sound) {
    std::lock_guard lock(playerMutex);
    if (!processPlayer) processPlayer = makePlayer(processName);
    processPlayer->play(sound);
}

std::unique_ptr<Player> setPlayer(std::unique_ptr<Player> player) {
    std::lock_guard lock(playerMutex);
    std::swap(processPlayer, player);
    return player;
}

}  // namespace kv::sound
