#pragma once
// The desktop's event sounds for the driver's bell and the monitor's click.
// Where a sound server is reachable they are played through libcanberra ("bell" of the sound
// theme, our own click file for "button-pressed"); else the X display rings its bell; else one line on
// standard error says, once, that nothing can be heard.
// With KV_SOUND_RECORD naming a file every sound is appended to it as one line (its event id)
// instead, so that tests see what a program played without a speaker.
//
// play() never waits for the sound server or the X server: the sounds go through a small queue to
// a thread of their own, which may be held up by a server that does not answer; what does not fit
// in the queue is dropped and counted. The way to play is chosen again, now and then, while it is
// not the sound server or when it fails (a server that went, or came back).
#include <cstdint>
#include <memory>
#include <string>

namespace kv::sound {

enum class EventSound { Bell, ButtonPressed };

// The sound theme's event id: "bell", "button-pressed".
const char* eventId(EventSound sound);

// Our click (share/korvalen/sounds/korvalen-click.wav beside the program's bin folder), played for
// "button-pressed"; empty when it is not there.
std::string clickSoundFile();

class Player {
public:
    virtual ~Player() = default;
    // False when the way broke (the server went, the display was lost): a new one is chosen.
    virtual bool play(EventSound sound) = 0;
    // "canberra", "x11", "log" or "record": which way the sounds go.
    virtual const char* kind() const = 0;
};

// Picks the first way that works now, as told above. programName starts the log line.
std::unique_ptr<Player> makePlayer(const std::string& programName);

// How the process's sounds fare, for the program's log.
struct PlayStatus {
    uint64_t dropped = 0;  // sounds that found the queue full, since the start
    std::string backend;   // the way chosen last ("" before the first sound)
};

// The process's player, made on first use (by makePlayer with the name given here).
void setProgramName(const std::string& programName);
// Queues the sound; false when the queue was full and the sound is dropped.
bool play(EventSound sound);
PlayStatus status();

}  // namespace kv::sound
