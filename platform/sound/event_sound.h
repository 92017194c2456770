#pragma once
// The desktop's event sounds for the driver's bell and the monitor's click.
// Where a sound server is reachable they are played through libcanberra ("bell" of the sound
// theme, our own click file for "button-pressed"); else the X display rings its bell; else one line on
// standard error says, once, that nothing can be heard.
// With KV_SOUND_RECORD naming a file every sound is appended to it as one line (its event id)
// instead, so that tests see what a program played without a speaker.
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
    virtual void play(EventSound sound) = 0;
    // "canberra", "x11", "log" or "record": which way the sounds go.
    virtual const char* kind() const = 0;
};

// Picks the first way that works now, as told above. programName starts the log line.
std::unique_ptr<Player> makePlayer(const std::string& programName);

// The process's player, made on first use (by makePlayer with the name given here).
void setProgramName(const std::string& programName);
void play(EventSound sound);
// Replaces the process's player (tests); null goes back to makePlayer's choice. Returns the
// previous one, which the caller owns again.
std::unique_ptr<Player> setPlayer(std::unique_ptr<Player> player);

}  // namespace kv::sound
